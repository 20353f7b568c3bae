#include "shell/app.h"

int main() { return tessel::run(); }
