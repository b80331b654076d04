#include "lib/run.h"

int main() { lectaro::run(); }
