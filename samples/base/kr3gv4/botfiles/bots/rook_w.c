// Rook's weapon weights: how much the sample bot likes each weapon, by its ammunition.
// Inventory numbers: 1 health, 2 armour, 10-13 weapons held, 20-23 their ammunition.
// A case applies to counts below its value; counts past the last case take the default.

weight "Blaster" return 10;

weight "Shotgun"
{
	switch (10)
	{
		case 1: return 0;
		default: { switch (20) { case 1: return 0; case 10: return balance(40, 30, 50); default: return balance(60, 50, 70); } }
	}
}

weight "Rocket Launcher"
{
	switch (11)
	{
		case 1: return 0;
		default: { switch (21) { case 1: return 0; case 10: return balance(70, 60, 80); default: return balance(90, 80, 100); } }
	}
}

weight "Railgun"
{
	switch (12)
	{
		case 1: return 0;
		default: { switch (22) { case 1: return 0; case 10: return balance(50, 40, 60); default: return balance(80, 70, 90); } }
	}
}

weight "Plasma Gun"
{
	switch (13)
	{
		case 1: return 0;
		default: { switch (23) { case 1: return 0; case 10: return balance(50, 40, 60); default: return balance(70, 60, 80); } }
	}
}
