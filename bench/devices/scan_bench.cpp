// Clip scan of a simulated Korvel unit holding 5,000 clips over UDP on
// 127.0.0.1: time per clip and exchanges per clip (listing plus details).

#include "devices/comport.h"
#include "devices/device.h"
#include "devices/devlink.h"
#include "unit_sim.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int kClips = 5000;

void BM_KorvelScan(benchmark::State &state)
{
    // The clips go in before the simulator starts, so the first scan already finds the full list.
    tavrel::sim::UnitSim sim;
    for (int i = 0; i < kClips; ++i) {
        tavrel::sim::SimClip clip;
        // Pads the number with zeros on the left to eight characters: clip 42 becomes "00000042".
        clip.id = QByteArray::number(i).rightJustified(8, '0');
        clip.title = "Clip " + QByteArray::number(i);
        sim.state().clips.push_back(clip);
    }
    if (!sim.startUdp()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    initPorts();
    CDevice device(QStringLiteral("bench"), QStringLiteral("127.0.0.1"), 0, QStringLiteral("G"), 1);
    device.setLink(openLinkByAddress(QStringLiteral("127.0.0.1"), sim.port()));
    quint64 requests = 0;
    int scanned = 0;
    qint64 micros = 0;
    for (auto _ : state) {
        // Only the difference across one refresh counts, which keeps requests made outside the
        // scan out of the figure.
        const quint64 before = sim.requestCount();
        QElapsedTimer timer;
        timer.start();
        device.refreshClipList(nullptr);
        micros += timer.nsecsElapsed() / 1000;
        requests += sim.requestCount() - before;
        scanned += device.clips.size();
    }
    // Sizes add up over the iterations, so two scans must total 10,000. A short scan fails here,
    // and so would a refresh that appended to the old list (5,000 + 10,000).
    if (scanned != kClips * int(state.iterations()))
        state.SkipWithError("not every clip was read");
    state.counters["clips"] = double(kClips);
    state.counters["exchanges_per_clip"] = double(requests) / double(scanned ? scanned : 1);
    state.counters["us_per_clip"] = double(micros) / double(scanned ? scanned : 1);
    closeAllLinks();
    closeAllPorts();
    sim.stop();
}
// Wall time is measured because waiting for UDP replies uses hardly any processor time.
BENCHMARK(BM_KorvelScan)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication constructor, which picks the platform plugin; no display is
    // then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
