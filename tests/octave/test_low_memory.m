function test_low_memory(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% LowMemory: the fit from the data without the covariance stack, Theta in
% its sparse form, equal to the fit that forms the stack; every reader of
% a fit takes the sparse form.
T = harness();
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);

X = seeded_layers(40, [50 60 70], 5, 8);
for standardize = [false true]
  name = sprintf('Standardize %d', standardize);
  dense = fused_precision(X, 18, 6, 'Standardize', standardize);
  low = fused_precision(X, 18, 6, 'LowMemory', true, 'Standardize', standardize);
  T.ok(iscell(low.Theta) && numel(low.Theta) == 3 && all(cellfun(@issparse, low.Theta)) && ...
       isequal(size(low.Theta{1}), [40 40]), [name ': Theta is a 1-by-3 cell of sparse layers']);
  full3 = fused_stack(low);
  T.ok(low.converged && isequal(low.blocks, dense.blocks) && ...
       max(abs(full3(:) - dense.Theta(:))) <= 1e-9 * max(abs(dense.Theta(:))) && ...
       abs(low.objective - dense.objective) <= 1e-9 * abs(dense.objective), ...
       [name ': the same blocks and fit as with the stack']);
  T.ok(isequal(low.edges, dense.edges) && max(abs(low.logdet - dense.logdet)) <= 1e-9 * max(abs(dense.logdet)), ...
       [name ': edges and log-determinants agree']);
  again = fused_precision(X, 18, 6, 'LowMemory', true, 'Standardize', standardize, 'Start', low);
  T.ok(again.converged && again.iterations == 0, [name ': a sparse fit is a start that is already there']);
  fromDense = fused_precision(X, 18, 6, 'LowMemory', true, 'Standardize', standardize, 'Start', dense);
  T.ok(fromDense.converged, [name ': a dense fit starts a LowMemory solve']);
end

% The covariance form keeps its stack but returns the sparse form.
S = sample_covariances(X);
cov = fused_precision(S, 18, 6, 'SampleSizes', [50 60 70], 'LowMemory', true);
ref = fused_precision(S, 18, 6, 'SampleSizes', [50 60 70]);
T.bits(fused_stack(cov), ref.Theta, 'covariance form: the sparse form holds the same bits');

% A block whose covariances are formed in panels (q*q*n_k above 2^31, so
% that Ctrl-C is seen between them) gives the fit of the covariance stack.
Xw = seeded_layers(1500, 1000, 9);
panels = fused_precision(Xw, 300, 0, 'LowMemory', true, 'Screening', false);
stack = fused_precision(sample_covariances(Xw), 300, 0, 'SampleSizes', 1000, 'Screening', false);
P = fused_stack(panels);
T.ok(panels.converged && panels.edges > 20 && max(abs(P(:) - stack.Theta(:))) <= 1e-12 * max(abs(stack.Theta(:))), ...
     sprintf('a block of 1500 variables formed in panels: the fit of the stack (%d edges)', panels.edges));

% The path and the readers of a fit.
P = fused_precision_path(X, [], [], 'LowMemory', true, 'NumLambda1', 4, 'NumLambda2', 2);
Q = fused_precision_path(X, [], [], 'NumLambda1', 4, 'NumLambda2', 2);
T.ok(abs(P.lambda1Max - Q.lambda1Max) <= 1e-12 * Q.lambda1Max && ...
     max(abs(P.ebic(:) - Q.ebic(:))) <= 1e-9 * max(abs(Q.ebic(:))) && isequal(P.index, Q.index), ...
     'the path from the data: the same grid, scores and choice');
T.ok(iscell(P.fit.Theta), 'the path''s chosen fit is in the sparse form');
C = fused_covariance(low);
Cd = fused_covariance(dense);
Cl = fused_stack(C);
Cd = fused_stack(Cd);
T.ok(max(abs(Cl(:) - Cd(:))) <= 1e-8 * max(abs(Cd(:))), ...
     'fused_covariance of the sparse form');
E = fused_edges(low);
Ed = fused_edges(dense);
T.ok(numel(E) == numel(Ed), 'fused_edges of the sparse form lists the same pairs');
T.error('fused_precision:badOption', @() fused_precision(X, 18, 6, 'LowMemory', 'yes'), ...
        'LowMemory must be true or false');

%% A block larger than the memory there is: an error before it is solved
% FUSEDLAYERS_MEMORY_BYTES stands in for the machine's memory. The block of
% all 40 variables in 3 layers takes about 4.5 * 8 * 3 * 40^2 = 173 kB, a
% block of 6 about 3.9 kB.
before = getenv('FUSEDLAYERS_MEMORY_BYTES');
kept = X;
cases = {
  % cap      call                                                     mnemonic
  '1e5',     @() fused_precision(X, 1, 0.5),                          'fused_precision:outOfMemory'
  '1e5',     @() fused_precision(X, 1, 0.5, 'LowMemory', true),       'fused_precision:outOfMemory'
  '1e3',     @() fused_precision_path(X, [], [], 'Subsamples', 4, 'NumLambda1', 4, 'NumLambda2', 3), ...
             'fused_precision_path:outOfMemory'
  'lots',    @() fused_precision(X, 1, 0.5),                          'fused_precision:badMemoryCap'
};
for c = 1:size(cases, 1)
  setenv('FUSEDLAYERS_MEMORY_BYTES', cases{c, 1});
  T.error(cases{c, 3}, cases{c, 2}, sprintf('cap %s: %s', cases{c, 1}, cases{c, 3}));
end
% Workers fit their half-samples at the same time: under a cap that each
% of this selection's fits meets alone, two at once do not.
if ~isempty(which('parcellfun')) || ~isempty(pkg('list', 'parallel'))
  small = {'Subsamples', 4, 'NumLambda1', 4, 'NumLambda2', 3};
  setenv('FUSEDLAYERS_MEMORY_BYTES', before);
  free = fused_precision_path(X, [], [], small{:});
  setenv('FUSEDLAYERS_MEMORY_BYTES', '8e4');
  alone = fused_precision_path(X, [], [], small{:});
  T.ok(isequal(alone.index, free.index) && isequal(alone.fit.Theta, free.fit.Theta), ...
       'cap 8e4: the serial selection chooses and fits as without a cap');
  T.error('fused_precision_path:outOfMemory', @() fused_precision_path(X, [], [], small{:}, 'Parallel', 2), ...
          'cap 8e4: two workers together do not fit');
  partial = evalin('base', 'fused_precision_path_partial');
  T.ok(numel(partial.selection.step) >= 1 && all(partial.selection.instability <= 0.5), sprintf(['and the ' ...
       'points the workers finished before are kept (%d)'], numel(partial.selection.step)));
end
% A dense start reaches the solver as one more array (211 kB in all), a
% sparse one does not: a cap between the two needs tells them apart.
setenv('FUSEDLAYERS_MEMORY_BYTES', before);
denseStart = fused_precision(X, 1.2, 0.5, 'LowMemory', false);
sparseStart = fused_precision(X, 1.2, 0.5, 'LowMemory', true);
setenv('FUSEDLAYERS_MEMORY_BYTES', '1.9e5');
T.error('fused_precision:outOfMemory', @() fused_precision(X, 1, 0.5, 'Start', denseStart), ...
        'cap 1.9e5: from a dense start the block does not fit');
fromSparse = fused_precision(X, 1, 0.5, 'Start', sparseStart, 'LowMemory', true);
T.ok(fromSparse.converged, 'cap 1.9e5: from a sparse start it does');
setenv('FUSEDLAYERS_MEMORY_BYTES', '1e6');
capped = fused_precision(X, 1, 0.5);
setenv('FUSEDLAYERS_MEMORY_BYTES', before);
T.ok(isequal(X, kept) && capped.converged && isequal(capped.Theta, fused_precision(X, 1, 0.5).Theta), ...
     'under a cap the fit needs, the same fit; the data untouched');
T.finish();
end
