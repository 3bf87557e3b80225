// Match templates: a message is matched by the first template of the context it fits.
// Types: 1 greeting, 2 farewell, 3 "where is", 4 "who is winning", 5 thanks.
// Context bits: 1 messages from other players, 2 messages from team mates.

1
{
	"hello" | "hi" | "hey", " ", 0 = (1, 0);
	"hello" | "hi" | "hey" = (1, 1);
	"goodbye" | "bye" | "cya" = (2, 0);
	"good game" | "gg" = (2, 1);
	"where is ", 0, "?" | "" = (3, 0);
	"who is winning" | "who's winning", "?" | "" = (4, 0);
	"thanks" | "thx" | "thank you", " " | "", 0 = (5, 0);
}

2
{
	0, " is at ", 1 = (3, 1);
}
