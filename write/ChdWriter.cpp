#include "write/ChdWriter.h"
