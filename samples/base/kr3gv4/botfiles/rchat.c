// Reply chats: a bot answers a console message with a line of the satisfied block of the
// highest priority. Keys: "name" (the message holds the bot's name), a quoted word, a match
// template in parentheses, <"bot", "names">, and the genders female, male and it; a key
// prefixed "&" must hold, one prefixed "!" must not.

[name, "hello", "hi", "hey"] = 3
{
	"hi there";
	"hello yourself";
}

[name, ("where is ", 0)] = 4
{
	"no idea where ", 0, " is";
}

["good game", "gg"] = 2
{
	"gg";
	"well played";
}

[&name, "thanks", "thx"] = 5
{
	"any time";
}
