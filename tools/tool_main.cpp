// The entry point of korvante-table; the commands are in the kv_tools library.
#include "cli/table_tool.h"

int main(int argc, char** argv) { return kv::tools::main(argc, argv); }
