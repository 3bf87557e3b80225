// The items the sample game places in its maps: the library matches map entities by class
// name and game entities by model index; names are what the goal code reports; the boxes are
// the items' pick-up boxes around their origins.

iteminfo "item_health"
{
	name "Health"
	model "models/powerups/health.md3"
	modelindex 1
	type 2
	index 1
	respawntime 35
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "item_armor"
{
	name "Armour"
	model "models/powerups/armor.md3"
	modelindex 2
	type 3
	index 2
	respawntime 25
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "weapon_shotgun"
{
	name "Shotgun"
	model "models/weapons/shotgun.md3"
	modelindex 3
	type 1
	index 10
	respawntime 5
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "weapon_rocketlauncher"
{
	name "Rocket Launcher"
	model "models/weapons/rocketl.md3"
	modelindex 4
	type 1
	index 11
	respawntime 5
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "weapon_railgun"
{
	name "Railgun"
	model "models/weapons/railgun.md3"
	modelindex 5
	type 1
	index 12
	respawntime 5
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "weapon_plasmagun"
{
	name "Plasma Gun"
	model "models/weapons/plasma.md3"
	modelindex 6
	type 1
	index 13
	respawntime 5
	mins {-15, -15, -15}
	maxs {15, 15, 15}
}

iteminfo "item_botroam"
{
	name "Roam"
	modelindex 0
	type 0
	respawntime 0
	mins {-8, -8, -8}
	maxs {8, 8, 8}
}
