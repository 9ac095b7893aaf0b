-- wrk script of the load test: every request carries an id of its own
-- (thread number and count), and every complete page, which echoes that id,
-- is written to the thread's list of served ids.
local threads = {}

function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  counter = 0
  out_dir = args[1]
  served = io.open(out_dir .. "/served-" .. tid .. ".txt", "w")
end

function request()
  counter = counter + 1
  return wrk.format("GET", "/cgi-bin/kvrcgi?template=/load.kvt&id=t" .. tid .. "n" .. counter)
end

function response(status, headers, body)
  local id = body:match("LOAD%-OK id=(t%d+n%d+) END")
  if status == 200 and id then
    served:write(id, "\n")
  else
    served:write("FAILED ", status, " ", (body:gsub("%s+", " "):sub(1, 200)), "\n")
  end
  served:flush()
end
