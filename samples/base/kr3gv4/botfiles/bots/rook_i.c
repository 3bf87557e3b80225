// Rook's item weights: how much the sample bot wants each item, by what it already carries.
// Each weight is named after the class name of its item in items.c.
// Inventory numbers: 1 health, 2 armour, 10-13 weapons held, 20-23 their ammunition.

weight "item_health" switch (1) { case 25: return balance(90, 80, 100); case 100: return 30; default: return 0; }
weight "item_armor" switch (2) { case 50: return balance(60, 50, 70); case 200: return 20; default: return 0; }
weight "weapon_shotgun" switch (10) { case 1: return balance(50, 40, 60); default: return 5; }
weight "weapon_rocketlauncher" switch (11) { case 1: return balance(80, 70, 90); default: return 5; }
weight "weapon_railgun" switch (12) { case 1: return balance(60, 50, 70); default: return 5; }
weight "weapon_plasmagun" switch (13) { case 1: return balance(60, 50, 70); default: return 5; }
