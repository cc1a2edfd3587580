" Zephyr Elk from Vim: the call tree, the callers and the definitions of a
" name (the word under the cursor, or the argument) in one scratch window.
" The program runs in Vim's working directory and reads ./tags, ./call_tags.
"   :ZkTree [name]     what name calls         (zephyr-elk name)
"   :ZkCallers [name]  who calls name          (zephyr-elk -u name)
"   :ZkTags [name]     the source of its definitions (zephyr-elk --tags name)
" g:zephyr_elk_program names the executable (default "zephyr-elk").
" With g:zephyr_elk_update set to 1, saving a source file of a tree that has
" a "tags" file (found upwards from the file, as :set tags=./tags; does)
" brings it up to date in the background (zephyr-elk -c --update in that
" tree), and "call_tags" too when the tree has one; a message only when an
" update fails.

if exists('g:loaded_zephyr_elk') || &compatible
  finish
endif
let g:loaded_zephyr_elk = 1

let s:buffer_name = '[Zephyr Elk]'

function! s:Run(options, name, filetype) abort
  let name = a:name !=# '' ? a:name : expand('<cword>')
  if name ==# ''
    echohl ErrorMsg | echomsg 'Zephyr Elk: no name under the cursor' | echohl None
    return
  endif
  " The program would read a leading dash as an option of its own.
  if name =~# '^-'
    echohl ErrorMsg | echomsg 'Zephyr Elk: not a name: ' . name | echohl None
    return
  endif
  let program = get(g:, 'zephyr_elk_program', 'zephyr-elk')
  let command = shellescape(program) . ' ' . a:options . ' ' . shellescape(name)
  let lines = systemlist(command)
  let status = v:shell_error
  call s:Show(lines, a:filetype)
  if status != 0
    echohl WarningMsg | echomsg 'Zephyr Elk: ' . command . ' ended with status ' . status | echohl None
  endif
endfunction

" The scratch window: reused while it is open, made below the others if not.
function! s:Show(lines, filetype) abort
  let window = bufwinnr(bufnr('^' . escape(s:buffer_name, '[]') . '$'))
  if window > 0
    execute window . 'wincmd w'
  else
    execute 'silent botright new ' . fnameescape(s:buffer_name)
    setlocal buftype=nofile bufhidden=wipe noswapfile nobuflisted
  endif
  setlocal modifiable
  silent %delete _
  call setline(1, a:lines)
  let &l:filetype = a:filetype
  setlocal nomodifiable nomodified
  normal! gg
endfunction

" Definitions are shown in the language of the buffer they were asked from.
command! -nargs=? ZkTree call s:Run('', <q-args>, '')
command! -nargs=? ZkCallers call s:Run('-u', <q-args>, '')
command! -nargs=? ZkTags call s:Run('--tags', <q-args>, &filetype)

" The updates of each tree: whether one runs, and whether a save came while
" it ran, which asks for one more after it.
let s:updates = {}
let s:source_extensions = ['c', 'cxx', 'cpp', 'h', 'hpp', 'pl', 'pm', 'ph', 'py', 'rb', 'php', 'go', 'java', 'lua']

function! s:UpdateOnSave(path) abort
  if !get(g:, 'zephyr_elk_update', 0) || index(s:source_extensions, fnamemodify(a:path, ':e')) < 0
    return
  endif
  " findfile() reads its path like 'path': blanks, commas and wildcards
  " in a directory's name would split or widen the search.
  let tags = findfile('tags', escape(fnamemodify(a:path, ':p:h'), ' ,;*?[]{}\') . ';')
  if tags ==# ''
    return
  endif
  let tree = fnamemodify(tags, ':p:h')
  let state = get(s:updates, tree, {'running': 0, 'again': 0})
  let s:updates[tree] = state
  if state.running
    let state.again = 1
    return
  endif
  call s:StartUpdate(tree)
endfunction

" One update of a tree: tags first, then call_tags when there is one.
function! s:StartUpdate(tree) abort
  let state = s:updates[a:tree]
  let state.running = 1
  let state.again = 0
  let state.steps = [['-c', '--update']]
  if filereadable(a:tree . '/call_tags')
    call add(state.steps, ['--call-tags', '--update'])
  endif
  call s:NextStep(a:tree)
endfunction

function! s:NextStep(tree) abort
  let state = s:updates[a:tree]
  if empty(state.steps)
    let state.running = 0
    if state.again
      call s:StartUpdate(a:tree)
    endif
    return
  endif
  let command = [get(g:, 'zephyr_elk_program', 'zephyr-elk')] + remove(state.steps, 0)
  let state.errors = []
  let state.command = command
  let state.status = ''
  let state.closed = 0
  if has('nvim')
    " Neovim hands over all output before it reports the exit.
    let state.closed = 1
    let job = jobstart(command, {'cwd': a:tree,
          \ 'on_stderr': {id, data, event -> extend(state.errors, filter(copy(data), 'v:val !=# ""'))},
          \ 'on_exit': {id, status, event -> s:StepEnded(a:tree, status)}})
    let started = job > 0
  else
    " Vim may report the exit before the last error output: the step ends
    " when both have come.
    let job = job_start(command, {'cwd': a:tree, 'in_io': 'null', 'out_io': 'null',
          \ 'err_cb': {channel, line -> add(state.errors, line)},
          \ 'close_cb': {channel -> s:StepEnded(a:tree, '')},
          \ 'exit_cb': {job, status -> s:StepEnded(a:tree, status)}})
    let started = job_status(job) !=# 'fail'
  endif
  if !started
    let state.closed = 1
    call s:StepEnded(a:tree, -1)
  endif
endfunction

" Called with the exit status, and with '' when the error output closes.
function! s:StepEnded(tree, status) abort
  let state = s:updates[a:tree]
  if a:status is# ''
    let state.closed = 1
  else
    let state.status = a:status
  endif
  if !state.closed || state.status is# ''
    return
  endif
  if state.status != 0
    let state.steps = []
    echohl ErrorMsg
    echomsg 'Zephyr Elk: ' . join(state.command) . ' in ' . a:tree . ' failed with status ' . state.status
          \ . (empty(state.errors) ? '' : ': ' . state.errors[0])
    echohl None
  endif
  let state.status = ''
  let state.closed = 0
  call s:NextStep(a:tree)
endfunction

" How many trees have an update running (for scripts that wait on them).
function! ZephyrElkUpdates() abort
  return len(filter(values(s:updates), 'v:val.running'))
endfunction

augroup zephyr_elk_update
  autocmd!
  autocmd BufWritePost * call s:UpdateOnSave(expand('<afile>:p'))
augroup END
