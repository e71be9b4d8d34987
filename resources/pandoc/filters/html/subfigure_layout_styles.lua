-- Marks the layout tables of subfigure figures with the class
-- "vqd-subfigure-table", so the page style sheet can draw them without the
-- rules and padding of ordinary tables. Tables outside subfigure figures are
-- never marked.

local CLASS = "vqd-subfigure-table"

local mark_blocks

local function has_class(classes, name)
  for _, c in ipairs(classes) do
    if c == name then
      return true
    end
  end
  return false
end

local function mark_rows(rows)
  for _, row in ipairs(rows) do
    for _, cell in ipairs(row.cells) do
      mark_blocks(cell.contents)
    end
  end
end

mark_blocks = function(blocks)
  for _, block in ipairs(blocks) do
    local t = block.t
    if t == "Table" then
      if not has_class(block.classes, CLASS) then
        block.classes:insert(CLASS)
      end
      mark_rows(block.head.rows)
      for _, body in ipairs(block.bodies) do
        mark_rows(body.body)
      end
      mark_rows(block.foot.rows)
    elseif t == "Figure" or t == "Div" or t == "BlockQuote" then
      mark_blocks(block.content)
    elseif t == "BulletList" or t == "OrderedList" then
      for _, item in ipairs(block.content) do
        mark_blocks(item)
      end
    end
  end
end

function Figure(fig)
  if not has_class(fig.classes, "subfigures") then
    return nil
  end
  mark_blocks(fig.content)
  return fig
end
