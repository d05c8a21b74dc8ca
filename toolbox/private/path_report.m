function report = path_report(fit, index, grid, criterion, data, opts, autoLambda1, extensions)
% PATH_REPORT  What a path's choice says, and where it may not be trusted.
%
%   REPORT = PATH_REPORT(FIT, INDEX, GRID, CRITERION, DATA, OPTS,
%   AUTOLAMBDA1, EXTENSIONS) for the chosen FIT (with its names and, from
%   stability selection, FIT.stability) at grid point INDEX; GRID has the
%   fields lambda1, lambda2, lambda1Max and lambda2Fuse of the path, and
%   layerTest when the selection ran the permutation test already.
%   REPORT has the fields
%     onEdge       the grid edges the choice lies on: a cell of
%                  'largest lambda1', 'smallest lambda1', 'largest lambda2',
%                  'smallest lambda2' (empty when inside). A largest value
%                  that already gives the empty graph (lambda1 >= lambda1Max)
%                  or complete fusion (lambda2 >= lambda2Fuse, or a fully
%                  fused choice there) is no edge:
%                  larger ones give the same fit, and emptyGraph or
%                  fullyFused says what the choice is. A smallest lambda2 of
%                  0 is an edge too, the end of the range; the summary says
%                  what a choice there means rather than to look beyond it.
%     emptyGraph   true when the chosen fit has no edge in any layer
%     layerPairs   2-by-m: the layer pairs the penalty compares, consecutive
%                  ones for 'Fusion' 'chain', every pair for 'all' and 'group'
%     changes      1-by-m: the changes between the layers of each pair, by
%                  FIT_CHANGES (the count of FUSED_EDGES and the demos):
%                  edges that appear, vanish or change value ('group': that
%                  appear or vanish)
%     shared       edges in every layer: with one value ('chain', 'all'), or
%                  at all ('group', whose penalty shares the support)
%     fullyFused   true when K > 1 and every layer has the same values
%     layerTest    [] or, when the chosen fit is fully fused and the data
%                  are samples, LAYER_PERMUTATION_TEST's result (statistic,
%                  pValue, permutations, description)
%     extensions   times the automatic lambda1 grid was extended downwards
%     summary      lines of text: what the data support at this choice, the
%                  changed edges by name, the largest change first, with
%                  their stability where the selection measured it
  R = edge_rows('fused_precision_path', fit);
  C = R.changeRule;
  K = numel(R.layerNames);
  % A penalty that ties only which edges exist (not their values) is
  % reported by support.
  group = ~fusion_kind(C.fusion).values;
  inAll = R.layers == K;
  oneValue = all(bsxfun(@eq, R.value, R.value(:, 1)), 2);
  if group
    shared = nnz(inAll);
  else
    shared = nnz(inAll & oneValue);
  end
  fullyFused = K > 1 && all(oneValue);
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
  if n2 > 1 && index(2) == 1 && ~(grid.lambda2(1) >= grid.lambda2Fuse) && ~fullyFused
    onEdge{end + 1} = 'largest lambda2';
  end
  if n2 > 1 && index(2) == n2
    onEdge{end + 1} = 'smallest lambda2';
  end
  report = struct('onEdge', {onEdge}, 'emptyGraph', isempty(R.i), 'layerPairs', C.pairs, ...
                  'changes', C.count, 'shared', shared, 'fullyFused', fullyFused, 'layerTest', [], ...
                  'extensions', extensions, 'summary', {{}});
  if report.fullyFused && isfield(grid, 'layerTest') && ~isempty(grid.layerTest)
    report.layerTest = grid.layerTest;   % the selection ran it already
  elseif report.fullyFused && iscell(data) && opts.Permutations > 0
    report.layerTest = layer_permutation_test(data, opts.Standardize, opts.Permutations, ...
                                              mod(opts.Seed, 2147483646) + 1);
  end

  lines = {};
  counts = strjoin(arrayfun(@(k) sprintf('%s %d', R.layerNames{k}, nnz(R.value(:, k))), 1:K, ...
                            'UniformOutput', false), ', ');
  if report.emptyGraph
    lines{end + 1} = sprintf(['%s chose a fit without a single edge: at these sample sizes the data ' ...
                              'support no partial correlation the grid can resolve.'], criterion);
  elseif K == 1
    lines{end + 1} = sprintf('%d edges.', numel(R.i));
  elseif group
    lines{end + 1} = sprintf(['edges per layer: %s; %d of the %d edges are in every layer (the group ' ...
                              'penalty shares which edges exist, not their values).'], counts, shared, numel(R.i));
  else
    lines{end + 1} = sprintf(['edges per layer: %s; %d of the %d edges are in every layer with one ' ...
                              'value of Theta_ij (shared by the fusion; their partial correlations differ ' ...
                              'where the layers'' diagonals do).'], counts, shared, numel(R.i));
  end
  if K > 1 && ~report.fullyFused && ~report.emptyGraph
    lines{end + 1} = change_line(C, R);
    if C.total > 0
      lines{end + 1} = named_changes(R, C);
    end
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
  atZero = any(strcmp(onEdge, 'smallest lambda2')) && grid.lambda2(end) == 0;
  beyond = onEdge;
  if atZero
    beyond = setdiff(onEdge, {'smallest lambda2'}, 'stable');
    if group
      lines{end + 1} = ['the choice is lambda2 = 0, the smallest there is: the data favour no sharing ' ...
                        'of the support beyond what lambda1 gives each layer.'];
    else
      lines{end + 1} = ['the choice is lambda2 = 0, the smallest there is: at this lambda1 the data ' ...
                        'favour estimating each layer on its own, with no fusion.'];
    end
  end
  if ~isempty(beyond)
    advice = '';
    if any(strcmp(beyond, 'smallest lambda1')) && autoLambda1
      advice = sprintf(' (the lambda1 grid was extended %d time(s) and the choice stayed at its end)', ...
                       extensions);
    end
    lines{end + 1} = sprintf(['the choice lies on the edge of the grid (%s)%s: the best weights may lie ' ...
                              'beyond it; pass wider grids to see.'], strjoin(beyond, ', '), advice);
  end
  report.summary = lines;
end

function t = change_line(C, R)
  % The total, its kinds, and each layer pair by name.
  L = R.layerNames;
  if C.ordered
    per = arrayfun(@(t) sprintf('%d from %s to %s', C.count(t), L{C.pairs(1, t)}, L{C.pairs(2, t)}), ...
                   1:size(C.pairs, 2), 'UniformOutput', false);
  else
    per = arrayfun(@(t) sprintf('%d between %s and %s', C.count(t), L{C.pairs(1, t)}, L{C.pairs(2, t)}), ...
                   1:size(C.pairs, 2), 'UniformOutput', false);
  end
  per = strjoin(per, ', ');
  [appear, vanish, valued] = deal(sum(cellfun(@numel, C.appear)), sum(cellfun(@numel, C.vanish)), ...
                                  sum(cellfun(@numel, C.value)));
  edges = numel(C.changed);
  if C.ordered
    t = sprintf(['%d changes between consecutive layers, in %d edges (appear: %d, vanish: %d, change ' ...
                 'value: %d): %s.'], C.total, edges, appear, vanish, valued, per);
  elseif ~fusion_kind(C.fusion).values
    t = sprintf(['%d of the %d edges are in some layers only; layers that differ in an edge (it is in one ' ...
                 'and not the other): %s.'], edges, numel(R.i), per);
  else
    t = sprintf(['%d differences between any two layers, in %d edges (an edge in one layer of the pair ' ...
                 'only: %d, in both with different values: %d): %s.'], C.total, edges, appear + vanish, ...
                valued, per);
  end
end

function t = named_changes(R, C)
  % A handful of the changed edges, the largest change of partial
  % correlation first, then how many more.
  shown = 5;
  rows = find(R.changes > 0);
  strength = zeros(numel(rows), 1);
  for t = 1:size(C.pairs, 2)
    d = abs(R.partialCorrelation(rows, C.pairs(1, t)) - R.partialCorrelation(rows, C.pairs(2, t)));
    strength = max(strength, d);
  end
  [~, order] = sort(-strength);        % stable: ties keep the pair order
  rows = rows(order);
  stable = ~isempty(R.edgeStability);
  parts = cell(1, min(shown, numel(rows)));
  for q = 1:numel(parts)
    r = rows(q);
    parts{q} = sprintf('%s - %s %s', R.source{r}, R.target{r}, R.status{r});
    if stable && C.ordered
      v = R.value(r, :);
      at = R.changeStability(r, v(2:end) ~= v(1:end - 1));
      parts{q} = sprintf('%s (%s)', parts{q}, strjoin(arrayfun(@(f) sprintf('%.2f', f), at, ...
                                                                'UniformOutput', false), ', '));
    elseif stable
      parts{q} = sprintf('%s (%s)', parts{q}, strjoin(arrayfun(@(f) sprintf('%.2f', f), ...
                                                                R.edgeStability(r, :), 'UniformOutput', false), '/'));
    end
  end
  lead = 'changed edges, the largest change of partial correlation first';
  if ~fusion_kind(C.fusion).values
    lead = 'edges in some layers only, the largest partial correlation first';
  end
  if stable && C.ordered
    lead = sprintf(['%s (in parentheses the share of the %d half-samples of the stability selection ' ...
                    'that select each of its changes)'], lead, R.subsamples);
  elseif stable
    lead = sprintf(['%s (in parentheses the share of the %d half-samples of the stability selection ' ...
                    'in which it is an edge, layer by layer)'], lead, R.subsamples);
  end
  t = sprintf('%s: %s', lead, strjoin(parts, '; '));
  if numel(rows) > shown
    t = sprintf('%s; and %d more.', t, numel(rows) - shown);
  else
    t = [t '.'];
  end
end


