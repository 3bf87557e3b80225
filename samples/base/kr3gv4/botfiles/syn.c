// Synonym groups: the first entry of each group is its standard form.
// Context bits: 1 everywhere, 2 names of things in the game, 4 greetings and manners.

1
{
	[("yes", 1), ("yep", 0.5), ("yeah", 0.5), ("sure", 0.3)]
	[("no", 1), ("nope", 0.5), ("nah", 0.3)]
	[("thanks", 1), ("thx", 0.5), ("thank you", 0.7)]

	2
	{
		[("rocket launcher", 1), ("rl", 0.5), ("launcher", 0.3)]
		[("railgun", 1), ("rail", 0.5)]
		[("plasma gun", 1), ("plasma", 0.5), ("pg", 0.3)]
		[("shotgun", 1), ("sg", 0.5)]
		[("armour", 1), ("armor", 1), ("ra", 0.3)]
	}

	4
	{
		[("hello", 1), ("hi", 1), ("hey", 0.5), ("yo", 0.3)]
		[("goodbye", 1), ("bye", 1), ("cya", 0.5), ("see you", 0.5)]
		[("good game", 1), ("gg", 1)]
	}
}
