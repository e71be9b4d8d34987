-- The rows of a table in the order Pandoc's writers put them on the page:
-- the head rows, then for each body its intermediate head rows and its body
-- rows, then the foot rows. Every filter that numbers, merges or visits the
-- rows of a table takes them from here, so a row number names the same row
-- in each filter and in the DOCX finishing passes, which count every row of
-- the written table. (Filters that skipped the intermediate head rows
-- numbered the rows below them one too low, and left their cells as they
-- were.)
--
-- A filter loads this module with dofile, by its path relative to its own
-- script (PANDOC_SCRIPT_FILE).

local M = {}

-- The table's row lists in page order, each as { rows = list, part = name }
-- with the part "head", "body head", "body" or "foot" (and `body`, the
-- index of its body); `set_parts` writes changed lists back.
function M.parts(tbl)
  local parts = { { rows = tbl.head.rows, part = "head" } }
  for i, body in ipairs(tbl.bodies) do
    parts[#parts + 1] = { rows = body.head, part = "body head", body = i }
    parts[#parts + 1] = { rows = body.body, part = "body", body = i }
  end
  parts[#parts + 1] = { rows = tbl.foot.rows, part = "foot" }
  return parts
end

-- Writes the row lists of `parts` (as `parts` gave them) back into the table.
function M.set_parts(tbl, parts)
  local head, bodies, foot = tbl.head, tbl.bodies, tbl.foot
  for _, p in ipairs(parts) do
    if p.part == "head" then
      head.rows = p.rows
    elseif p.part == "body head" then
      bodies[p.body].head = p.rows
    elseif p.part == "body" then
      bodies[p.body].body = p.rows
    else
      foot.rows = p.rows
    end
  end
  tbl.head, tbl.bodies, tbl.foot = head, bodies, foot
end

local function rows_from(parts, first)
  local rows = {}
  for k = first, #parts do
    for _, row in ipairs(parts[k].rows) do
      rows[#rows + 1] = row
    end
  end
  return rows
end

-- Every row of the table in page order, as one list.
function M.rows(tbl)
  return rows_from(M.parts(tbl), 1)
end

-- Every row below the head rows, in page order.
function M.rows_below_head(tbl)
  return rows_from(M.parts(tbl), 2)
end

return M
