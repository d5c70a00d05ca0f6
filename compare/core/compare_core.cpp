// shared by the comparison units
