# Measurement, polling and configuration end to end.
rn_add_live_tests(e2e_measurement e2e_polling)
