// The weapons the sample game knows and their projectiles: the library reads the names and
// projectile names; the rest is for the game's aiming. Weapon numbers index the table of
// "max_weaponinfo" entries; names match the weapon weights of the bot files.

projectileinfo
{
	name "bolt"
	model "models/weapons/bolt.md3"
	damage 15
	push 1
}

projectileinfo
{
	name "pellet"
	damage 10
}

projectileinfo
{
	name "rocket"
	model "models/weapons/rocket.md3"
	flags 1
	damage 100
	radius 120
	visdamage 100
	push 1
	detonation 0
}

projectileinfo
{
	name "slug"
	damage 100
}

projectileinfo
{
	name "plasma"
	damage 20
	radius 20
}

weaponinfo
{
	number 1
	name "Blaster"
	level 1
	weaponindex 1
	projectile "bolt"
	numprojectiles 1
	speed 2000
	offset { 0, 8, -8 }
	ammoindex 0
	reload 0.4
}

weaponinfo
{
	number 2
	name "Shotgun"
	level 2
	weaponindex 2
	projectile "pellet"
	numprojectiles 11
	hspread 10
	vspread 10
	speed 0
	ammoamount 1
	ammoindex 20
	reload 1
}

weaponinfo
{
	number 3
	name "Rocket Launcher"
	level 3
	weaponindex 3
	projectile "rocket"
	numprojectiles 1
	speed 900
	ammoamount 1
	ammoindex 21
	reload 0.8
}

weaponinfo
{
	number 4
	name "Railgun"
	level 4
	weaponindex 4
	projectile "slug"
	numprojectiles 1
	ammoamount 1
	ammoindex 22
	reload 1.5
}

weaponinfo
{
	number 5
	name "Plasma Gun"
	level 3
	weaponindex 5
	projectile "plasma"
	numprojectiles 1
	speed 2000
	ammoamount 1
	ammoindex 23
	reload 0.1
}
