// The run-wide globals that the installer's main.cpp defines: the unit
// tests link the installer's pieces without its main.
int current_drive;
char current_path[80];
