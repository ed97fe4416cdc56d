// Closes the link and port registries once every test of the folder ran.

#include "devices/comport.h"
#include "devices/devlink.h"

#include <gtest/gtest.h>

namespace devices_env_test_unit {

namespace {

class Registries : public testing::Environment {
public:
    void TearDown() override
    {
        closeAllLinks();
        closeAllPorts();
    }
};

const testing::Environment *const kRegistries = testing::AddGlobalTestEnvironment(new Registries);

} // namespace

} // namespace devices_env_test_unit
