// Built only by the layering checks: includes the one header named by VELK_PROBE_HEADER, with the include
// roots of the library the check names.
#include VELK_PROBE_HEADER
