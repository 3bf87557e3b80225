// Random strings: named lists of phrases that chat lines draw from.

greeting = { "hi"; "hello"; "hey there"; }
taunt = { "too slow"; "better luck next time"; "that was easy"; }
praise = { "nice shot"; "well played"; "good one"; }
