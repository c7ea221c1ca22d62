#include "lib/run.hpp"

int main() { talko::run(); }
