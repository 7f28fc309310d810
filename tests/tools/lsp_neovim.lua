-- Neovim's built-in LSP client against `ostrivel server`: opens a file whose violation stands
-- after non-ASCII text and checks that the diagnostic lands on the violation's byte column.
-- Run by lsp_neovim.sh, which passes the binary, the project and the file in the environment.
local binary = os.getenv('OSTRIVEL_BINARY')
local root = os.getenv('LSP_PROJECT')
local file = os.getenv('LSP_FILE')

local function finish(code, text)
  io.stdout:write(text .. '\n')
  io.stdout:flush()
  os.exit(code)
end

local client_id
if os.getenv('LSP_CLIENT_FROM_INIT') then
  -- The init file's FileType autocommand starts the client and attaches it when the file opens.
  -- A client is listed once it has initialised.
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
  local opened = vim.api.nvim_get_current_buf()
  vim.wait(30000, function()
    for id, client in pairs(vim.lsp.buf_get_clients(opened)) do
      if client.name == 'ostrivel' then client_id = id end
    end
    return client_id ~= nil
  end, 50)
  if not client_id then finish(1, 'lsp_neovim: the init file attached no ostrivel client') end
else
  client_id = vim.lsp.start_client({
    name = 'ostrivel',
    cmd = { binary, 'server', root, '--protocol', 'lsp' },
    root_dir = root,
  })
  if not client_id then finish(1, 'lsp_neovim: the client did not start') end
  vim.cmd('edit ' .. vim.fn.fnameescape(file))
end
local buffer = vim.api.nvim_get_current_buf()
vim.lsp.buf_attach_client(buffer, client_id)

local arrived = vim.wait(60000, function() return #vim.diagnostic.get(buffer) > 0 end, 50)
if not arrived then finish(1, 'lsp_neovim: no diagnostics arrived') end

local diagnostics = vim.diagnostic.get(buffer)
local line = vim.api.nvim_buf_get_lines(buffer, diagnostics[1].lnum, diagnostics[1].lnum + 1,
  false)[1]
local expected = line and (line:find('debugger', 1, true) - 1)
for _, d in ipairs(diagnostics) do
  io.stdout:write(string.format('diagnostic %d:%d-%d:%d %s %s\n', d.lnum, d.col, d.end_lnum,
    d.end_col, tostring(d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)),
    tostring(d.source)))
end
if #diagnostics ~= 1 or diagnostics[1].col ~= expected then
  finish(1, string.format('lsp_neovim: expected one diagnostic at byte column %s',
    tostring(expected)))
end

vim.lsp.stop_client(client_id)
local stopped = vim.wait(10000, function() return vim.lsp.client_is_stopped(client_id) end, 50)
if not stopped then finish(1, 'lsp_neovim: the server did not stop') end
finish(0, 'lsp_neovim: ok')
