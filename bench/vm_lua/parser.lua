-- bench_vm_general's twin of its recursive-descent evaluator (run in-process with m and passes).
local m, passes = ...
local tk, n = {}, 0
local function put(t)
  tk[n] = t
  n = n + 1
end
for k = 0, m - 1 do
  if k > 0 then put(-3) end
  put(-1); put(k % 9 + 1); put(-3); put(k % 7 + 1); put(-2); put(-4); put(k % 5 + 1)
end
put(-5)
local pexpr
local function pfactor(st)
  local p = st.pos
  st.pos = p + 1
  local t = tk[p]
  if t == -1 then
    local v = pexpr(st)
    st.pos = st.pos + 1
    return v
  end
  return t
end
local function pterm(st)
  local v = pfactor(st)
  while tk[st.pos] == -4 do
    st.pos = st.pos + 1
    v = v * pfactor(st)
  end
  return v
end
pexpr = function(st)
  local v = pterm(st)
  while tk[st.pos] == -3 do
    st.pos = st.pos + 1
    v = v + pterm(st)
  end
  return v
end
local st, s = {}, 0
for p = 0, passes - 1 do
  st.pos = 0
  s = s + pexpr(st)
end
return s
