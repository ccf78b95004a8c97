# The layers, from the bottom. A folder includes only from itself and from the layers before it;
# folders on one line are one layer and include nothing of each other. A folder inside another
# (serial/qt) is a layer of its own. Folders not there are skipped; a folder with a CMakeLists.txt
# and C++ sources that is not listed fails the check (cmake/checklayers.cmake).
set(RN_LAYERS
    protocol
    reading
    settings
    output
    history
    "mqtt metrics"
    serial
    model
    exchange
    measurement
    device_config
    app
    "serial/qt model/qt"
    "mqtt/qt metrics/qt"
    "cli ui sim"
    bench
    tests
)
