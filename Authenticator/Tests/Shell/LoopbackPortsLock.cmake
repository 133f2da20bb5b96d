# Read by ctest after the discovered tests: the loopback ports are fixed, so the Loopback suite's one test on them
# and the running application that answers a sign-in through them never run at the same time.
set_tests_properties("LoopbackServerTest.TheManagerTakesTheFirstFreePortOfTheSetAndKeepsItsListenerWhenStartedAgain"
                     PROPERTIES RESOURCE_LOCK quarnel-loopback-ports)
