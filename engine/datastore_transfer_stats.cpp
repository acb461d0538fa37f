// Request statistics of the Modbus transfers, counted by every thread that sends requests.

#include <chrono>
#include <locale>
#include <sstream>

#include "engine.h"
#include "log_private.h"

namespace KRV {

namespace {

const double STATS_PERIOD_SECONDS = 5.0;

// Atomic arithmetic wraps: the totals go on after 2^31 requests.
void count_one(std::atomic<int32_t>& counter)
{
    counter.fetch_add(1, std::memory_order_relaxed);
}

stats_time_point_t stats_now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Counts one request into the total and period counters of its direction and of both; closes the period
// when it has lasted long enough, on one thread only.
DataStore& count_request(DataStore& ds, std::atomic<int32_t>& total, std::atomic<int32_t>& period)
{
    count_one(total);
    count_one(ds.r_st_rw_ops);
    count_one(period);
    count_one(ds.r_st_period_rw_ops);
    const stats_time_point_t now = stats_now();
    ds.r_st_updated = now;
    if (std::chrono::duration<double>(now - ds.r_st_period_start.load()).count() >= STATS_PERIOD_SECONDS &&
        !ds.r_st_period_closing.exchange(true)) {
        ds._statsPrint();
        ds.r_st_period_start = ds.r_st_updated.load();
        ds.r_st_period_r_ops = 0;
        ds.r_st_period_w_ops = 0;
        ds.r_st_period_rw_ops = 0;
        ds.r_st_period_closing = false;
    }
    return ds;
}

} // namespace

DataStore& DataStore::_statsIncRead(int /*rc*/)
{
    return count_request(*this, r_st_r_ops, r_st_period_r_ops);
}

DataStore& DataStore::_statsIncWrite(int /*rc*/)
{
    return count_request(*this, r_st_w_ops, r_st_period_w_ops);
}

DataStore& DataStore::_statsPrint()
{
    const double seconds = std::chrono::duration<double>(r_st_updated.load() - r_st_period_start.load()).count();
    if (seconds <= 0.0)
        return *this;
    const double reads = r_st_period_r_ops / seconds;
    const double writes = r_st_period_w_ops / seconds;
    const double all = r_st_period_rw_ops / seconds;
    // A line every period would flood the log of a panel that runs for months: only with Modbus logging on.
    if (!m_modbus_logging)
        return *this;
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line.setf(std::ios_base::fixed, std::ios_base::floatfield);
    line.precision(2);
    line << "MODBUS STATS: " << seconds << " s  reads/s:" << reads << "  writes/s:" << writes
         << "  requests/s:" << all;
    log_err(line.str());
    return *this;
}

} // namespace KRV
