// Rook, the sample bot: a careful player who chats a little; the rest comes from the default.

skill 1
{
	0 "Rook"
	2 "bots/rook_t.c"
	3 "rook"
	4 "bots/rook_w.c"
	5 "bots/rook_i.c"
	11 0.2
	12 0.8
}

skill 4
{
	0 "Rook"
	2 "bots/rook_t.c"
	3 "rook"
	4 "bots/rook_w.c"
	5 "bots/rook_i.c"
	11 0.4
	12 0.8
}

skill 5
{
	0 "Rook"
	2 "bots/rook_t.c"
	3 "rook"
	4 "bots/rook_w.c"
	5 "bots/rook_i.c"
	11 0.5
	12 0.7
}
