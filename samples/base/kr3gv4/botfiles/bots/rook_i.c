// Rook's item weights: how much the sample bot wants each item, by what it already carries.
// Inventory numbers: 1 health, 2 armour, 10-13 weapons held, 20-23 their ammunition.

weight "Health" switch (1) { case 25: return balance(90, 80, 100); case 100: return 30; default: return 0; }
weight "Armour" switch (2) { case 50: return balance(60, 50, 70); case 200: return 20; default: return 0; }
weight "Shotgun" switch (10) { case 1: return balance(50, 40, 60); default: return 5; }
weight "Rocket Launcher" switch (11) { case 1: return balance(80, 70, 90); default: return 5; }
weight "Railgun" switch (12) { case 1: return balance(60, 50, 70); default: return 5; }
weight "Plasma Gun" switch (13) { case 1: return balance(60, 50, 70); default: return 5; }
