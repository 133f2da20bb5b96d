# Read by ctest after the discovered tests: the loopback ports are fixed, so the Loopback suite (one of its tests takes
# them) and the running application that answers a sign-in through them never run at the same time.
set_tests_properties(LoopbackServerTest PROPERTIES RESOURCE_LOCK quarnel-loopback-ports)
