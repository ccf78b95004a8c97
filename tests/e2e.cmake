# Measurement, polling and configuration end to end, and the footer's outcome of each exchange.
rn_add_live_tests(e2e_measurement e2e_polling e2e_outcome)
