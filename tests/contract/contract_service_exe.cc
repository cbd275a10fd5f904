// nvx_contract_service.exe: the contract suite's service program under Windows.
#include "tests/contract/contract_service.h"

int main(int argc, char** argv) { return contract_service_main(argc, argv); }
