// A decoder file that reaches past libpcap's link-type constants: the layout check must fail on it.
#include <pcap/dlt.h>
#include <pcap/pcap.h>
