// The controller self-test on the scenario harness: the diagnostic port's output gathered as it
// comes, keys typed ahead, the restarts into either mode that the host's commands make, the fatal
// stop's texts recorded in place of ending the process, and every failure made in the simulated
// hardware taken back after the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ConPrim/Sim/lsls_sim.h"
#include "ConPrim/Sim/php_sim.h"
#include "ConPrim/Sim/relay_sim.h"
#include "ConPrim/System/diag_port.h"
#include "ConPrim/System/prim_executive.h"
#include "support/scenario.h"

namespace fwtest {

class SelfTestHarness : public ScenarioTest {
  protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        fatal_texts.clear();
    }
    void TearDown() override {
        for (uint8_t c = 0; c < RELAY_SIM_CONTACTS; ++c) {
            RELAY_Sim_set_stuck(c, 0);
        }
        RELAY_Sim_set_dim_fitted(1);
        PHP_Sim_set_failure(0xFF, 0);
        LSLS_Sim_set_failure(0xFFFF, 0);
        prim_selftest_select(false);
        ScenarioTest::TearDown();
    }

    // The texts of the fatal stops so far (host_hooks.fatal_error = record_fatal).
    inline static std::vector<std::string> fatal_texts;
    static void record_fatal(const char* text, const char*) { fatal_texts.emplace_back(text); }

    static void type_keys(const std::string& keys) {
        for (char k : keys) {
            diag_port_put_key(static_cast<uint8_t>(k));
        }
    }
    // A restart of both processors into the mode chosen, as the host's Restart commands do, with
    // the keys typed ahead of it.
    void restart_in(bool selftest, const std::string& keys) {
        diag_port_reset();
        port_.clear();
        prim_selftest_select(selftest);
        type_keys(keys);
        restart();
        take_port();
    }
    void take_port() {
        char buffer[1024];
        for (int n = diag_port_take_output(buffer, sizeof buffer); n > 0;
             n = diag_port_take_output(buffer, sizeof buffer)) {
            port_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Runs calls until the port has shown text (true), or max_calls have run or the controller
    // was ended (false).
    bool run_until_port_shows(const std::string& text, int max_calls) {
        for (int i = 0; i < max_calls && fatal_texts.empty() && port_.find(text) == std::string::npos; ++i) {
            step(1);
            take_port();
        }
        return port_.find(text) != std::string::npos;
    }
    // Runs calls until the controller was ended (true) or max_calls have run.
    bool run_until_stopped(int max_calls) {
        for (int i = 0; i < max_calls && fatal_texts.empty(); ++i) {
            step(1);
            take_port();
        }
        return !fatal_texts.empty();
    }

    std::string port_;  // what the port has shown since the start or the last restart
};

}  // namespace fwtest
