-- Pandoc filter for the guide's HTML. The list of links to the guide's own sections that
-- the Markdown opens with becomes the table of contents, under a heading of its own. The
-- sections get short ASCII ids (the Markdown's own are its Japanese headings), so the
-- PDF's link targets stay short names. The tables' columns take the widths their
-- contents need (pandoc would make them equal, from the Markdown's long lines), and the
-- table of messages gets a class for its own widths.
local function links_within(list)
  for _, item in ipairs(list.content) do
    local block = item[1]
    if #item ~= 1 or not block.content or #block.content ~= 1 then
      return false
    end
    local link = block.content[1]
    if link.t ~= "Link" or link.target:sub(1, 1) ~= "#" then
      return false
    end
  end
  return #list.content > 0
end

function Table(table)
  for i, spec in ipairs(table.colspecs) do
    table.colspecs[i] = { spec[1], nil }
  end
  local head = table.head.rows[1]
  if head and pandoc.utils.stringify(head.cells[1].contents) == "メッセージ" then
    table.classes:insert("messages")
  end
  return table
end

function Pandoc(doc)
  local ids = {}
  local count = 0
  doc = doc:walk({
    Header = function(header)
      if header.identifier ~= "" then
        count = count + 1
        ids[header.identifier] = "section-" .. count
        header.identifier = ids[header.identifier]
        return header
      end
    end,
  })
  doc = doc:walk({
    Link = function(link)
      local id = ids[link.target:match("^#(.*)$") or ""]
      if id then
        link.target = "#" .. id
        return link
      end
    end,
  })
  for i, block in ipairs(doc.blocks) do
    if block.t == "BulletList" and links_within(block) then
      doc.blocks[i] = pandoc.Div(
        { pandoc.Para({ pandoc.Strong({ pandoc.Str("目次") }) }), block },
        { id = "TOC", class = "toc" })
      break
    end
  end
  return doc
end
