-- Drives zephyr-elk --lsp through Neovim's own LSP client: starts it in a
-- tree, waits for the tags files it writes at start, runs the requests of
-- a script and writes what the client got, one plain line per item.
-- Environment: ZK_BIN (the program), ZK_ROOT (the tree), ZK_REQUESTS (the
-- script), ZK_OUT (the report). Script lines: "METHOD FILE LINE COLUMN"
-- (0-based), "symbols FILE", "workspace QUERY", "save FILE".
local bin, root = os.getenv('ZK_BIN'), os.getenv('ZK_ROOT')
local out = {}
local function put(line) table.insert(out, line) end

local function relative(uri)
  local path = vim.uri_to_fname(uri)
  if path:sub(1, #root + 1) == root .. '/' then return path:sub(#root + 2) end
  return path
end
local function range_text(r)
  if r.start.line == r['end'].line then
    return string.format('%d:%d-%d', r.start.line, r.start.character, r['end'].character)
  end
  return string.format('%d:%d-%d:%d', r.start.line, r.start.character, r['end'].line, r['end'].character)
end
local function ranges_text(list)
  local parts = {}
  for _, r in ipairs(list) do table.insert(parts, range_text(r)) end
  return table.concat(parts, ' ')
end
local function item_text(item)
  return string.format('%s kind %d %s %s name %s', item.name, item.kind, relative(item.uri),
    range_text(item.range), range_text(item.selectionRange))
end
local function symbol_lines(list, indent)
  for _, s in ipairs(list or {}) do
    put(string.format('  %s%s kind %d %s name %s', indent, s.name, s.kind, range_text(s.range),
      range_text(s.selectionRange)))
    symbol_lines(s.children, indent .. '  ')
  end
end

local client = vim.lsp.start_client({ name = 'zephyr-elk', cmd = { bin, '--lsp' }, cmd_cwd = root, root_dir = root })
local buffers = {}
local function buffer(file)
  if not buffers[file] then
    vim.cmd('edit ' .. vim.fn.fnameescape(root .. '/' .. file))
    buffers[file] = vim.api.nvim_get_current_buf()
    vim.lsp.buf_attach_client(buffers[file], client)
  end
  return buffers[file]
end
local function request(file, method, params)
  local answers = vim.lsp.buf_request_sync(buffer(file), method, params, 10000)
  local answer = answers and answers[client]
  if not answer then return nil, 'no answer' end
  if answer.err or answer.error then return nil, vim.inspect(answer.err or answer.error) end
  return answer.result
end
local function at(file, line, column)
  return { textDocument = { uri = vim.uri_from_fname(root .. '/' .. file) },
           position = { line = tonumber(line), character = tonumber(column) } }
end

local function run(words)
  local method, file = words[1], words[2]
  if method == 'definition' or method == 'references' or method == 'declarations' then
    local params = at(file, words[3], words[4])
    local name = method == 'definition' and 'textDocument/definition' or 'textDocument/references'
    if method ~= 'definition' then params.context = { includeDeclaration = method == 'declarations' } end
    local result = request(file, name, params) or {}
    for _, loc in ipairs(result) do put('  ' .. relative(loc.uri) .. ' ' .. range_text(loc.range)) end
  elseif method == 'hover' then
    local result = request(file, 'textDocument/hover', at(file, words[3], words[4]))
    if result then
      for line in (result.contents.value .. '\n'):gmatch('(.-)\n') do put('  ' .. line) end
      put('  range ' .. range_text(result.range))
    end
  elseif method == 'symbols' then
    local uri = vim.uri_from_fname(root .. '/' .. file)
    symbol_lines(request(file, 'textDocument/documentSymbol', { textDocument = { uri = uri } }), '')
  elseif method == 'workspace' then
    local first = next(buffers) or 'main.c'
    for _, s in ipairs(request(first, 'workspace/symbol', { query = file }) or {}) do
      put(string.format('  %s kind %d %s %s', s.name, s.kind, relative(s.location.uri), range_text(s.location.range)))
    end
  elseif method == 'incoming' or method == 'outgoing' then
    local items = request(file, 'textDocument/prepareCallHierarchy', at(file, words[3], words[4])) or {}
    for _, item in ipairs(items) do
      put('  item ' .. item_text(item))
      local calls = request(file, 'callHierarchy/' .. method .. 'Calls', { item = item }) or {}
      for _, call in ipairs(calls) do
        put('    ' .. item_text(call.from or call.to) .. ' at ' .. ranges_text(call.fromRanges))
      end
    end
  end
end

local ok, failure = pcall(function()
  buffer(io.lines(os.getenv('ZK_REQUESTS'))() :match('^%S+ (%S+)') or 'main.c')
  if not vim.wait(20000, function()
    return vim.loop.fs_stat(root .. '/tags') ~= nil and vim.loop.fs_stat(root .. '/call_tags') ~= nil
  end, 50) then error('the server wrote no tags files') end
  for line in io.lines(os.getenv('ZK_REQUESTS')) do
    put(line)
    local words = vim.split(line, ' ', { trimempty = true })
    run(words)
  end
end)
if not ok then put('FAILED: ' .. tostring(failure)) end
vim.lsp.stop_client(client)
vim.fn.writefile(out, os.getenv('ZK_OUT'))
vim.cmd('qa!')
