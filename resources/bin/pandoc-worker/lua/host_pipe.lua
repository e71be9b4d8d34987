-- Runs a program for a Lua filter and returns its standard output, with the
-- contract of pandoc.pipe(command, args, input): the arguments are separate
-- words, the input goes to the program's standard input, and a non-zero exit
-- status raises an error.
--
-- The WebAssembly Pandoc of dorvel's engine cannot start programs, so there
-- the call goes through the engine's host channel: the folder named by
-- DORVEL_HOST_PIPE receives the input ("stdin") and the request ("request");
-- reading the FIFO "reply" blocks until the host has run the program and put
-- its output into "stdout". Without that variable pandoc.pipe is used.
--
-- Load it with: local pipe = dofile(os.getenv("DORVEL_HOST_PIPE_LUA"))

local channel = os.getenv("DORVEL_HOST_PIPE")

local function write_file(file, bytes)
  local handle = assert(io.open(file, "wb"))
  handle:write(bytes)
  handle:close()
end

local function read_file(file)
  local handle = assert(io.open(file, "rb"))
  local bytes = handle:read("a")
  handle:close()
  return bytes
end

local function host_pipe(command, args, input)
  local words = {}
  for i, arg in ipairs(args or {}) do
    words[i] = tostring(arg)
  end
  write_file(channel .. "/stdin", input or "")
  -- The request appears whole: written aside, then renamed into place.
  write_file(channel .. "/request.new", pandoc.json.encode({ command = tostring(command), args = words }))
  assert(os.rename(channel .. "/request.new", channel .. "/request"))
  -- An empty read is the host closing the FIFO on a reader it took for the
  -- previous call's; the answer comes on the next open.
  local text = ""
  while text == "" do
    text = read_file(channel .. "/reply")
  end
  local reply = pandoc.json.decode(text, false)
  local status = math.tointeger(tonumber(reply.status)) or 127
  if status ~= 0 then
    local reason = reply.error
    if type(reason) ~= "string" or reason == "" then
      reason = string.format("exit status %d", status)
    end
    error(string.format("Command %s failed: %s", tostring(command), reason), 0)
  end
  return read_file(channel .. "/stdout")
end

if channel and channel ~= "" then
  return host_pipe
end
return pandoc.pipe
