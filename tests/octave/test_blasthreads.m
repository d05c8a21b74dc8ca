function test_blasthreads(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% blasthreads reads and sets the thread count of Octave's own BLAS, and
% rejects bad counts by identifier.
T = harness();
addpath(moduleDir);
[n, library] = blasthreads();
T.ok(any(strcmp(library, {'openblas', 'mkl', 'single-threaded'})) && n >= 1 && n == round(n), ...
     sprintf('reads %d thread(s) of %s', n, library));
old = blasthreads(2);
T.ok(old == n, 'setting returns the count before');
if strcmp(library, 'single-threaded')
  T.ok(blasthreads() == 1, 'a BLAS without threads stays at 1');
else
  T.ok(blasthreads() == 2, 'the count set is the count read');
end
blasthreads(old);
T.ok(blasthreads() == n, 'and it can be restored');
rows = {
  'badCount',      {0},          'zero threads'
  'badCount',      {2.5},        'a fractional count'
  'badCount',      {NaN},        'NaN'
  'notRealScalar', {[1 2]},      'a vector'
  'notRealScalar', {'4'},        'text'
  'nargin',        {1, 2},       'two inputs'
};
for r = 1:size(rows, 1)
  [mnemonic, args, what] = rows{r, :};
  T.error(['blasthreads:' mnemonic], @() blasthreads(args{:}), what);
end
T.error('blasthreads:nargout', @() nargout_three(), 'three outputs');
T.ok(blasthreads() == n, 'a rejected call leaves the count alone');
T.finish();
end

function nargout_three()
[a, b, c] = blasthreads(); %#ok<ASGLU>
end
