// The real-server helpers of the framework tests, shared with these.
#include "qb_class/servers_util.cc"
