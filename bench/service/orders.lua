-- wrk: one order a request, each with an Idempotency-Key of its own (so
-- every request is a new order, never a replay), on kept-alive
-- connections. done() prints one line the benchmark reads:
--   RESULT requests=N seconds=S p50_ms=X p99_ms=Y errors=E non2xx=F
local threads = {}

function setup(thread)
    thread:set("id", #threads + 1)
    table.insert(threads, thread)
end

local body = '{"referenceNumber":"12345","programs":"ZEV Muhasebe\\r\\nZEV Bordro","name":"Ayşe Yılmaz",'
    .. '"landline":"0212 1234567","mobile":"0532 1234567","fax":"            ","email":"ayse@example.com"}'
local counter = 0

function request()
    counter = counter + 1
    return wrk.format("POST", "/v1/orders", {
        ["Content-Type"] = "application/json",
        ["Idempotency-Key"] = string.format("bench-%d-%d-%d", os.time(), id, counter),
    }, body)
end

function done(summary, latency, requests)
    local errors = summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout
    io.write(string.format("RESULT requests=%d seconds=%.3f p50_ms=%.3f p99_ms=%.3f errors=%d non2xx=%d\n",
        summary.requests, summary.duration / 1e6, latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        errors, summary.errors.status))
end
