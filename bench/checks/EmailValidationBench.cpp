// Addresses per second of ValidateEmailAddress over a mixed corpus of valid
// and faulty addresses, beside a std::regex check of the same corpus with a
// conventional address pattern. Prints the throughput ratios at the end; the
// goal is at least 20 times the regex's throughput.

#include "EmailValidation.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A fixed, reproducible corpus: about half the addresses are acceptable, the
// rest carry one of the faults users typically make.
QStringList buildCorpus()
{
    const QStringList users = {
        "ahmet",    "mehmet.yilmaz", "info",      "satis",      "destek_2024",  "ayse.kaya",
        "muhasebe", "b.ozturk",      "it-servis", "fatura+zev", "k.demir.1978", "o'brien",
    };
    const QStringList domains = {
        "zevyazilim.com.tr",     "mail.example.org", "firma.gov.tr",    "example.com",
        "posta.belediye.bel.tr", "ornek-sirket.net", "sub.domain.test", "uni.edu.tr",
    };

    QStringList corpus;
    std::mt19937 random(20240601u);
    const auto pick = [&random](const QStringList &list) {
        return list.at(static_cast<qsizetype>(random() % static_cast<unsigned>(list.size())));
    };
    for (int i = 0; i < 2000; ++i) {
        QString user = pick(users);
        QString domain = pick(domains);
        switch (random() % 20) {
        case 0: domain.prepend(u'@'); break;                      // second at sign
        case 1: user.append(u'.'); break;                         // trailing dot
        case 2: user.insert(1, QStringLiteral("..")); break;      // doubled dot
        case 3: user.replace(0, 1, QStringLiteral("ş")); break;   // Turkish letter
        case 4: user.append(u' '); break;                         // blank
        case 5: domain.prepend(u'-'); break;                      // hyphen leads label
        case 6: domain.truncate(domain.indexOf(u'.')); break;     // no dot in domain
        case 7: domain.append(QStringLiteral(".x")); break;       // short top-level label
        case 8: corpus.append(user + domain); continue;           // no at sign
        case 9: domain.insert(domain.indexOf(u'.'), u'.'); break; // doubled dot
        default: break;                                           // acceptable
        }
        corpus.append(user + u'@' + domain);
    }
    return corpus;
}

const QStringList &qstringCorpus()
{
    static const QStringList corpus = buildCorpus();
    return corpus;
}

const std::vector<std::string> &utf8Corpus()
{
    static const std::vector<std::string> corpus = [] {
        std::vector<std::string> out;
        for (const QString &address : qstringCorpus())
            out.push_back(address.toStdString());
        return out;
    }();
    return corpus;
}

// A conventional pattern for "looks like an address".
const std::regex &addressPattern()
{
    static const std::regex pattern(R"(^[A-Za-z0-9._%+'-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

void BM_ValidateEmailAddress_QString(benchmark::State &state)
{
    const QStringList &corpus = qstringCorpus();
    for (auto _ : state) {
        int accepted = 0;
        for (const QString &address : corpus) {
            int code = 0;
            int position = 0;
            accepted += orbek::ValidateEmailAddress(address, code, position) ? 1 : 0;
            benchmark::DoNotOptimize(code);
            benchmark::DoNotOptimize(position);
        }
        benchmark::DoNotOptimize(accepted);
        state.counters["accepted"] = accepted;
    }
    state.SetItemsProcessed(state.iterations() * corpus.size());
}
BENCHMARK(BM_ValidateEmailAddress_QString);

void BM_ValidateEmailAddress_Utf8(benchmark::State &state)
{
    const std::vector<std::string> &corpus = utf8Corpus();
    for (auto _ : state) {
        int accepted = 0;
        for (const std::string &address : corpus) {
            int code = 0;
            int position = 0;
            accepted += orbek::ValidateEmailAddress(QUtf8StringView(address), code, position) ? 1 : 0;
            benchmark::DoNotOptimize(code);
            benchmark::DoNotOptimize(position);
        }
        benchmark::DoNotOptimize(accepted);
        state.counters["accepted"] = accepted;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_ValidateEmailAddress_Utf8);

void BM_StdRegex(benchmark::State &state)
{
    const std::vector<std::string> &corpus = utf8Corpus();
    const std::regex &pattern = addressPattern();
    for (auto _ : state) {
        int accepted = 0;
        for (const std::string &address : corpus)
            accepted += std::regex_match(address, pattern) ? 1 : 0;
        benchmark::DoNotOptimize(accepted);
        state.counters["accepted"] = accepted;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}
BENCHMARK(BM_StdRegex);

// Shows the usual table and keeps each benchmark's items per second (the
// median when repetitions are asked for) for the ratios.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    RateReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end())
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                m_rates[run.run_name.function_name] = rate->second.value;
        }
    }

    double rate(const std::string &name) const
    {
        const auto it = m_rates.find(name);
        return it == m_rates.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::printf("corpus: %lld addresses\n", static_cast<long long>(qstringCorpus().size()));
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double regex = reporter.rate("BM_StdRegex");
    if (regex <= 0.0)
        return 0; // the regex benchmark was filtered out: no ratio to give
    const struct
    {
        const char *label;
        const char *name;
    } ours[] = {
        {"QString", "BM_ValidateEmailAddress_QString"},
        {"UTF-8", "BM_ValidateEmailAddress_Utf8"},
    };
    for (const auto &o : ours) {
        const double rate = reporter.rate(o.name);
        if (rate <= 0.0)
            continue;
        std::printf("ratio %-7s validator / std::regex: %.1fx  (%.3g vs %.3g addresses/s, goal >= 20x: %s)\n", o.label,
                    rate / regex, rate, regex, rate / regex >= 20.0 ? "met" : "NOT met");
    }
    return 0;
}
