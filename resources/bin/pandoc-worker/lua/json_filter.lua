-- Runs a JSON filter program for a Lua filter inside the WebAssembly Pandoc,
-- which cannot start programs itself: the document goes to the program as
-- Pandoc's JSON on its standard input, with the output format as its one
-- argument (after the interpreter's own words), and the program's JSON
-- output replaces the document. The program is started on the host through
-- the engine's channel (host_pipe.lua).
--
-- Usage, in a generated filter: return dofile(this_file)(program, {words})

local pipe = dofile(os.getenv("DORVEL_HOST_PIPE_LUA"))

return function(program, words)
  return {
    Pandoc = function(doc)
      local args = {}
      for i, word in ipairs(words) do
        args[i] = word
      end
      args[#args + 1] = FORMAT
      return pandoc.read(pipe(program, args, pandoc.write(doc, "json")), "json")
    end,
  }
end
