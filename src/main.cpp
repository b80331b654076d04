#include "shell/run.h"

int main() { lectaro::run(); }
