function report = path_report(fit, index, grid, criterion, data, opts, autoLambda1, extensions)
% PATH_REPORT  What a path's choice says, and where it may not be trusted.
%
%   REPORT = PATH_REPORT(FIT, INDEX, GRID, CRITERION, DATA, OPTS,
%   AUTOLAMBDA1, EXTENSIONS) for the chosen FIT at grid point INDEX; GRID has
%   the fields lambda1, lambda2, lambda1Max and lambda2Fuse of the path, and
%   layerTest when the selection ran the permutation test already.
%   REPORT has the fields
%     onEdge       the grid edges the choice lies on: a cell of
%                  'largest lambda1', 'smallest lambda1', 'largest lambda2',
%                  'smallest lambda2' (empty when inside). A largest value
%                  that already gives the empty graph (lambda1 >= lambda1Max)
%                  or complete fusion (lambda2 >= lambda2Fuse, or a fully
%                  fused choice there) is no edge:
%                  larger ones give the same fit, and emptyGraph or
%                  fullyFused says what the choice is.
%     emptyGraph   true when the chosen fit has no edge in any layer
%     changes      1-by-(K-1) pairs i<j whose value differs between layers
%                  k and k+1
%     shared       edges present, with one value, in every layer
%     fullyFused   true when K > 1 and no value changes between layers
%     layerTest    [] or, when the chosen fit is fully fused and the data
%                  are samples, LAYER_PERMUTATION_TEST's result (statistic,
%                  pValue, permutations, description)
%     extensions   times the automatic lambda1 grid was extended downwards
%     summary      lines of text: what the data support at this choice
  Theta = fit.Theta;
  [p, K] = theta_size(Theta);
  low = tril(true(p), -1);
  values = zeros(nnz(low), K);
  for k = 1:K
    T = theta_layer(Theta, k);
    values(:, k) = full(T(low));
  end
  changes = sum(diff(values, 1, 2) ~= 0, 1);
  shared = nnz(all(values ~= 0, 2) & all(bsxfun(@eq, values, values(:, 1)), 2));
  n1 = numel(grid.lambda1);
  n2 = numel(grid.lambda2);
  onEdge = {};
  if n1 > 1 && index(1) == 1 && grid.lambda1(1) < grid.lambda1Max
    onEdge{end + 1} = 'largest lambda1';
  end
  if n1 > 1 && index(1) == n1
    onEdge{end + 1} = 'smallest lambda1';
  end
  % A fully fused choice at the largest lambda2 stays fused above it.
  if n2 > 1 && index(2) == 1 && ~(grid.lambda2(1) >= grid.lambda2Fuse) && ~(K > 1 && ~any(changes))
    onEdge{end + 1} = 'largest lambda2';
  end
  if n2 > 1 && index(2) == n2
    onEdge{end + 1} = 'smallest lambda2';
  end
  report = struct('onEdge', {onEdge}, 'emptyGraph', sum(fit.edges) == 0, 'changes', changes, ...
                  'shared', shared, 'fullyFused', K > 1 && ~any(changes), 'layerTest', [], ...
                  'extensions', extensions, 'summary', {{}});
  if report.fullyFused && isfield(grid, 'layerTest') && ~isempty(grid.layerTest)
    report.layerTest = grid.layerTest;   % the selection ran it already
  elseif report.fullyFused && iscell(data) && opts.Permutations > 0
    report.layerTest = layer_permutation_test(data, opts.Standardize, opts.Permutations, ...
                                              mod(opts.Seed, 2147483646) + 1);
  end

  lines = {};
  if report.emptyGraph
    lines{end + 1} = sprintf(['%s chose a fit without a single edge: at these sample sizes the data ' ...
                              'support no partial correlation the grid can resolve.'], criterion);
  else
    lines{end + 1} = sprintf('edges per layer %s; %d of them shared, with one value, by all %d layers.', ...
                             mat2str(fit.edges), shared, K);
  end
  if K > 1 && ~report.fullyFused
    lines{end + 1} = sprintf(['%d changes between consecutive layers (pairs whose value differs), ' ...
                              'per pair of layers %s.'], sum(changes), mat2str(changes));
  elseif report.fullyFused
    text = 'the chosen fit is fully fused: it resolves no change between layers';
    if ~isempty(report.layerTest)
      t = report.layerTest;
      if t.pValue <= 0.05
        text = sprintf(['%s, yet the permutation test of the layer labels says the layers differ ' ...
                        '(p = %.3g, %d permutations): they do, in ways these samples cannot locate.'], ...
                       text, t.pValue, t.permutations);
      else
        text = sprintf(['%s, and the permutation test of the layer labels finds no evidence that the ' ...
                        'layers differ (p = %.3g, %d permutations).'], text, t.pValue, t.permutations);
      end
    else
      text = [text, '.'];
    end
    lines{end + 1} = text;
  end
  if ~isempty(onEdge)
    advice = '';
    if any(strcmp(onEdge, 'smallest lambda1')) && autoLambda1
      advice = sprintf(' (the lambda1 grid was extended %d time(s) and the choice stayed at its end)', ...
                       extensions);
    end
    lines{end + 1} = sprintf(['the choice lies on the edge of the grid (%s)%s: the best weights may lie ' ...
                              'beyond it; pass wider grids to see.'], strjoin(onEdge, ', '), advice);
  end
  report.summary = lines;
end
