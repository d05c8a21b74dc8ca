function E = edge_rows(fn, fit)
% EDGE_ROWS  The edges of a fit as columns: the rows FUSED_EDGES returns.
%
%   E = EDGE_ROWS(FN, FIT) has the fields i, j (m-by-1, i < j, ordered by i
%   then j), source, target (m-by-1 cells of names), value and
%   partialCorrelation (m-by-K), layers (m-by-1: in how many layers the pair
%   is an edge), status (m-by-1 cell), and variableNames, layerNames,
%   lambda1, lambda2 (empty where the fit has none). A pair is an edge in
%   layer k where Theta_k(i,j) is not zero.
  [Theta, fit] = read_fit(fn, fit);
  [p, K] = theta_size(Theta);
  names = field_or(fit, 'variableNames', {});
  if numel(names) ~= p
    names = arrayfun(@(v) sprintf('V%d', v), 1:p, 'UniformOutput', false);
  end
  layerNames = field_or(fit, 'layerNames', {});
  if numel(layerNames) ~= K
    layerNames = arrayfun(@(k) sprintf('layer %d', k), 1:K, 'UniformOutput', false);
  end

  support = sparse(p, p);
  for k = 1:K
    support = support | (triu(theta_layer(Theta, k), 1) ~= 0);
  end
  [j, i] = find(support.');       % row-major order of the upper triangle: by i, then j
  m = numel(i);
  value = zeros(m, K);
  partial = zeros(m, K);
  at = sub2ind([p p], i, j);
  for k = 1:K
    T = theta_layer(Theta, k);
    d = full(diag(T));
    v = full(T(at));
    value(:, k) = v(:);
    partial(:, k) = -v(:) ./ sqrt(d(i) .* d(j));
    partial(v == 0, k) = 0;     % not -0 where the pair is no edge
  end
  present = value ~= 0;
  status = cell(m, 1);
  for r = 1:m
    status{r} = status_text(present(r, :), value(r, :), layerNames);
  end
  E = struct('i', i, 'j', j, 'source', {reshape(names(i), [], 1)}, ...
             'target', {reshape(names(j), [], 1)}, 'value', value, 'partialCorrelation', partial, ...
             'layers', sum(present, 2), 'status', {status}, 'variableNames', {names}, ...
             'layerNames', {layerNames}, 'lambda1', field_or(fit, 'lambda1', []), ...
             'lambda2', field_or(fit, 'lambda2', []));
end

function t = status_text(present, value, layerNames)
  % 'shared' (the same value in every layer), 'changes value' (an edge in
  % every layer, not everywhere the same), or each change of the support
  % from one layer to the next: 'appears at B2', 'vanishes at B3; ...'.
  if all(present)
    if all(value == value(1))
      t = 'shared';
    else
      t = 'changes value';
    end
    return;
  end
  parts = {};
  for k = 2:numel(present)
    if present(k) && ~present(k - 1)
      parts{end + 1} = ['appears at ' layerNames{k}]; %#ok<AGROW>
    elseif ~present(k) && present(k - 1)
      parts{end + 1} = ['vanishes at ' layerNames{k}]; %#ok<AGROW>
    end
  end
  t = strjoin(parts, '; ');
end

function v = field_or(s, name, default)
  if isfield(s, name)
    v = s.(name);
  else
    v = default;
  end
end
