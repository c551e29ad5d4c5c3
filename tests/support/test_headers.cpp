// Only here so the headers all tests share are compiled once.
