# The node record, settings and device rules, the network-tool table.
