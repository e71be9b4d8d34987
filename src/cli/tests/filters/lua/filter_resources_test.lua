-- The resource module's functions on their own: values, addresses, roots,
-- paths of cached copies, containment, atomic writes and cache sidecars.
local T = dofile(pandoc.path.join({ pandoc.path.directory(PANDOC_SCRIPT_FILE), "test_support.lua" }))
local R = T.load("shared/filter_resources.lua")
local cwd = pandoc.system.get_working_directory()

for _, case in ipairs({
  { "on with blanks", " On ", true }, { "yes", "yes", true }, { "y", "Y", true }, { "one", "1", true },
  { "boolean true", true, true }, { "nil", nil, false }, { "two", "2", false }, { "off", "off", false },
}) do
  T.eq("boolean " .. case[1], R.boolean(case[2]), case[3])
end

for _, case in ipairs({
  { "zero", "0" }, { "negative", "-1" }, { "infinite", "inf" }, { "huge", "1e999" }, { "word", "x" }, { "nil", nil },
}) do
  T.eq("positive " .. case[1], R.positive(case[2], 7), 7)
end
T.eq("positive number", R.positive("1.5"), 1.5)
T.eq("positive without fallback", R.positive("0"), nil)

for _, case in ipairs({
  { "https", "https://example.org/a.svg", nil },
  { "data", "data:image/png;base64,AAAA", nil },
  { "empty", "", nil },
  { "file drive", "file:///C:/a%20b.svg", "C:/a b.svg" },
  { "file posix", "file:///home/a%2Fb.svg", "/home/a/b.svg" },
  { "file upper case", "FILE:/x.svg", "/x.svg" },
  { "drive path", "C:\\fig.svg", "C:\\fig.svg" },
  { "query and fragment", "img/a.svg?x=1#frag", "img/a.svg" },
  { "only a fragment", "#frag", nil },
  { "relative", "images/fig one.svg", "images/fig one.svg" },
}) do
  T.eq("local_path " .. case[1], R.local_path(case[2]), case[3])
end

for _, case in ipairs({
  { "svg", "a/b.SVG", true }, { "svgz", "b.svgz", true }, { "png", "a.png", false },
  { "dot in folder", "a.svg/b", false }, { "no extension", "svg", false },
}) do
  T.eq("is_svg " .. case[1], R.is_svg(case[2]), case[3])
end

-- Roots: JSON arrays lose duplicates; an empty value is the working folder.
T.eq("roots of a JSON array", R.roots("TEST_ROOTS_JSON"), { cwd .. "/a", cwd .. "/b" })
T.eq("roots of a search path", R.roots("TEST_ROOTS_PATH"), { cwd .. "/a", "/x" })
T.eq("roots of an empty value", R.roots("TEST_ROOTS_EMPTY"), { cwd })
T.eq("roots of an unset variable", R.roots("TEST_ROOTS_UNSET"), { cwd })
T.eq("collapse", R.collapse("/a/b/../c/./d"), "/a/c/d")
T.eq("collapse above root", R.collapse("/../a"), "/a")
T.eq("collapse relative", R.collapse("../a/../../b"), "../../b")
T.eq("inside", R.inside("/p/a/b.png", "/p"), true)
T.eq("inside itself", R.inside("/p", "/p/"), true)
T.eq("sibling with common prefix", R.inside("/pq/a.png", "/p"), false)
T.eq("climbing out", R.inside("/p/a/../../etc/x", "/p"), false)

local roots = { "/proj", "/proj/ch1" }
T.eq("cache mirrors the layout", R.cache_path("/proj/images/fig.svg", "/cache", roots, "png"), "/cache/images/fig.png")
T.eq("cache of a source outside every root",
  R.cache_path("/elsewhere/fig.svg", "/cache", roots, "png"),
  "/cache/fig-" .. pandoc.utils.sha1("/elsewhere/fig.svg"):sub(1, 12) .. ".png")
T.eq("cache never climbs out of its folder",
  R.cache_path("/proj/a/../../etc/fig.svg", "/cache", { "/proj" }, "png"):sub(1, 11), "/cache/fig-")

-- Files: resolve by roots, atomic writes, sidecars.
pandoc.system.make_directory("first", true)
pandoc.system.make_directory("second", true)
pandoc.system.write_file("second/only.txt", "2")
pandoc.system.write_file("first/both.txt", "1")
pandoc.system.write_file("second/both.txt", "2")
local search = { cwd .. "/first", cwd .. "/second" }
T.eq("resolve first root wins", R.resolve("both.txt", search), cwd .. "/first/both.txt")
T.eq("resolve later root", R.resolve("only.txt", search), cwd .. "/second/only.txt")
T.eq("resolve missing", R.resolve("none.txt", search), nil)
T.eq("resolve a folder", R.resolve("first", { cwd }), nil)
T.eq("resolve absolute ignores roots", R.resolve(cwd .. "/second/only.txt", {}), cwd .. "/second/only.txt")
T.eq("read missing", R.read("none.txt"), nil)
T.eq("read empty", (function() pandoc.system.write_file("empty.txt", "") return R.read("empty.txt") end)(), "")

R.atomic_write(cwd .. "/out/deep/file.bin", "bytes\0here")
T.eq("atomic write", R.read("out/deep/file.bin"), "bytes\0here")
T.eq("atomic write leaves no temporary folder", #pandoc.system.list_directory("out/deep"), 1)

local fp = R.fingerprint("out/deep/file.bin")
T.eq("fingerprint", fp, { path = "out/deep/file.bin", sha1 = pandoc.utils.sha1("bytes\0here"), size = 10 })
T.eq("fingerprint of a missing file", T.raised(R.fingerprint, "none.txt"), "Cannot read resource: none.txt")

T.eq("no sidecar yet", R.cache_matches("out/deep/file.bin", "abc"), false)
R.publish_metadata("out/deep/file.bin", "abc", { version = 1 })
T.eq("sidecar matches", R.cache_matches("out/deep/file.bin", "abc"), true)
T.eq("sidecar of another fingerprint", R.cache_matches("out/deep/file.bin", "abd"), false)
pandoc.system.write_file("out/deep/file.bin.meta.json", "{broken")
T.eq("broken sidecar", R.cache_matches("out/deep/file.bin", "abc"), false)

T.eq("renderer named by the environment", R.svg_helper(), "/opt/renderer")

return { T.filter() }
