function compare_plugin_results(T, actual, expected, what)
% COMPARE_PLUGIN_RESULTS  Two builds' PLUGIN_RESULTS agree: the exact modules
% bit for bit, thetastep (through the LAPACK each build links) to 1e-13,
% proxnewton to 1e-7: another LAPACK may round the factors differently,
% and the solver's path (its free sets, its steps) with them.
% WHAT names the build under test in the labels.
for f = setdiff(fieldnames(expected), {'where'})'
  a = actual.(f{1});
  e = expected.(f{1});
  if strncmp(f{1}, 'thetastep_', 10)
    T.ok(isequal(size(a), size(e)) && isa(a, 'double') && max(abs(a(:) - e(:))) <= 1e-13 * max(abs(e(:))), ...
         sprintf('%s: %s module agrees with the CMake-built one to 1e-13', f{1}, what));
  elseif strncmp(f{1}, 'proxnewton_', 11)
    T.ok(isequal(size(a), size(e)) && isa(a, 'double') && max(abs(a(:) - e(:))) <= 1e-7 * max(abs(e(:))), ...
         sprintf('%s: %s module agrees with the CMake-built one to 1e-7', f{1}, what));
  else
    T.bits(a, e, sprintf('%s: %s module equals the CMake-built one', f{1}, what));
  end
end
end
