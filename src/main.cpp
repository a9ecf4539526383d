#include "shell/startup.h"

int main() { dulvo::shell::run(); }
