// Rook's initial chats. Variable 0 is the other player's name, 1 the map's name.

chat "rook"
{
	type "game_enter"
	{
		greeting, " everyone";
		"Rook is here. Let's see what ", 1, " has for me";
	}
	type "game_exit"
	{
		"that's enough for me, bye";
	}
	type "kill_insult"
	{
		taunt, ", ", 0;
		"sorry ", 0, "~ ", taunt;
	}
	type "death_praise"
	{
		praise, ", ", 0;
	}
}
