// stages, comments and kr3map keywords
textures/f0:kr3map
{
	surfaceparm nolightmap
	kr3map_tessSize 64
	kr3map_sun 1 1 1 100 45 60
	deformVertexes wave 64 sin 0 4 0 1
	/* a block
	   comment */
	{
		map $lightmap
		blendFunc GL_DST_COLOR GL_ZERO
	}
	{
		map textures/f0.tga
		tcMod scale 2 2
	}
}
textures/f1
{
	fogparms ( 0.5 0.5 0.5 ) 256
	skyParms - 512 -
}
