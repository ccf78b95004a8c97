# Faults the tool must survive, over real pseudo-terminals: the device vanishing, held, absent
# or forbidden; hostile input on the line; comm.set damaged, refused or cut off by a kill.
rn_add_live_tests(faults_device faults_stream faults_commset)
