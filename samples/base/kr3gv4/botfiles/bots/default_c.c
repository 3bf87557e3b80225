// Default bot character: every characteristic a bot's own file leaves out comes from here.
// Numbers: 0 name, 1 gender, 2 chat file, 3 chat name, 4 weapon weights, 5 item weights,
// 6 reaction time (s), 7 aim accuracy, 8 aim skill, 9 attack skill, 10 jumper,
// 11 aggression, 12 self-preservation, 13 camper, 14 alertness, 15 chat characters per
// minute, 16 chance to chat.

skill 1
{
	0 "default"
	1 "male"
	2 "bots/default_t.c"
	3 "default"
	4 "bots/default_w.c"
	5 "bots/default_i.c"
	6 2.0
	7 0.2
	8 0.2
	9 0.2
	10 0.2
	11 0.3
	12 0.5
	13 0.2
	14 0.2
	15 200
	16 0.3
}

skill 4
{
	0 "default"
	1 "male"
	2 "bots/default_t.c"
	3 "default"
	4 "bots/default_w.c"
	5 "bots/default_i.c"
	6 0.5
	7 0.7
	8 0.7
	9 0.7
	10 0.6
	11 0.6
	12 0.5
	13 0.3
	14 0.7
	15 400
	16 0.3
}

skill 5
{
	0 "default"
	1 "male"
	2 "bots/default_t.c"
	3 "default"
	4 "bots/default_w.c"
	5 "bots/default_i.c"
	6 0.2
	7 0.9
	8 0.9
	9 0.9
	10 0.8
	11 0.7
	12 0.5
	13 0.3
	14 0.9
	15 400
	16 0.3
}
