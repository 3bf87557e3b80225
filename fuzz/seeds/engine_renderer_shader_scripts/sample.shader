// Surfaces of the sample level.
textures/sample/floor
{
	kr3map_lightImage textures/sample/floor.tga
	{
		map $lightmap
	}
	{
		map textures/sample/floor.tga
		blendFunc GL_DST_COLOR GL_ZERO
	}
}

textures/sample/wall
{
	{
		map $lightmap
	}
	{
		map textures/sample/wall.tga
		blendFunc GL_DST_COLOR GL_ZERO
	}
}

textures/sample/ceiling
{
	surfaceparm nomarks
	{
		map textures/sample/ceiling.tga
	}
}
