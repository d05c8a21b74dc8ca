function E = edge_rows(fn, fit)
% EDGE_ROWS  The edges of a fit as columns: the rows FUSED_EDGES returns.
%
%   E = EDGE_ROWS(FN, FIT) has the fields i, j (m-by-1, i < j, ordered by i
%   then j), source, target (m-by-1 cells of names), value and
%   partialCorrelation (m-by-K), layers (m-by-1: in how many layers the pair
%   is an edge), changes (m-by-1: its changes by FIT_CHANGES, so that
%   sum(changes) is the count a report gives), changeKind (m-by-n, one
%   column per layer pair FIT_CHANGES compares: 0 no change, 1 appears, 2
%   vanishes, 3 changes value), status (m-by-1 cell),
%   edgeStability (m-by-K) and changeStability (m-by-(K-1)) where the fit
%   carries the frequencies of a stability selection (FIT.stability; [] where
%   not) with subsamples (their count), and variableNames, layerNames, fusion, changeRule (FIT_CHANGES's
%   result), lambda1, lambda2 (empty where the fit has none). A pair is an
%   edge in layer k where Theta_k(i,j) is not zero.
  [Theta, fit] = read_fit(fn, fit);
  [p, K] = theta_size(Theta);
  names = field_or(fit, 'variableNames', arrayfun(@(v) sprintf('V%d', v), 1:p, 'UniformOutput', false));
  layerNames = field_or(fit, 'layerNames', arrayfun(@(k) sprintf('layer %d', k), 1:K, 'UniformOutput', false));

  % The lower triangle, which LAYER_CHANGES reads too: the pair i < j is
  % entry (j, i), so that a Theta symmetric only to rounding is read alike.
  support = sparse(p, p);
  for k = 1:K
    support = support | (tril(theta_layer(Theta, k), -1) ~= 0);
  end
  [j, i] = find(support);         % column-major order of the lower triangle: by i, then j
  m = numel(i);
  value = zeros(m, K);
  partial = zeros(m, K);
  at = sub2ind([p p], j, i);
  for k = 1:K
    T = theta_layer(Theta, k);
    d = full(diag(T));
    v = full(T(at));
    value(:, k) = v(:);
    partial(:, k) = -v(:) ./ sqrt(d(i) .* d(j));
    partial(v == 0, k) = 0;     % not -0 where the pair is no edge
  end
  present = value ~= 0;

  % What changes, by the one rule: kind(r, t) is 1 (appears), 2 (vanishes)
  % or 3 (changes value) for row r between the layers of pair t, else 0.
  C = fit_changes(Theta, fit);
  kind = zeros(m, size(C.pairs, 2));
  lists = {C.appear, C.vanish, C.value};
  for t = 1:size(C.pairs, 2)
    for c = 1:3
      [~, r] = ismember(lists{c}{t}, at);
      kind(r, t) = c;
    end
  end
  changes = sum(kind > 0, 2);
  status = cell(m, 1);
  quiet = find(changes == 0 & all(present, 2));
  if ~C.values
    status(quiet) = {'in every layer'};
  else
    status(quiet) = {'shared'};
  end
  for r = setdiff((1:m).', quiet).'
    status{r} = status_text(C, kind(r, :), present(r, :), value(r, :), layerNames);
  end

  [edgeStability, changeStability, subsamples] = deal([]);
  if isfield(fit, 'stability') && ~isempty(fit.stability)
    subsamples = field_or(fit.stability, 'subsamples', []);
    edgeStability = zeros(m, K);
    changeStability = zeros(m, K - 1);
    for k = 1:K
      edgeStability(:, k) = full(fit.stability.edgeFrequency{k}(at));
    end
    for k = 1:K - 1
      changeStability(:, k) = full(fit.stability.changeFrequency{k}(at));
    end
  end
  E = struct('i', i, 'j', j, 'source', {reshape(names(i), [], 1)}, ...
             'target', {reshape(names(j), [], 1)}, 'value', value, 'partialCorrelation', partial, ...
             'layers', sum(present, 2), 'changes', changes, 'changeKind', kind, 'status', {status}, ...
             'edgeStability', edgeStability, 'changeStability', changeStability, 'subsamples', subsamples, ...
             'variableNames', {names}, 'layerNames', {layerNames}, 'fusion', C.fusion, ...
             'changeRule', C, 'lambda1', field_or(fit, 'lambda1', []), ...
             'lambda2', field_or(fit, 'lambda2', []));
end

function t = status_text(C, kind, present, value, layerNames)
  % Ordered layers: each change where it happens, in layer order ('appears
  % at B2; changes value at B3, B4; vanishes at B5'). Unordered: the
  % layers it is in and, but for 'group', whether its values differ.
  if C.ordered
    words = {'appears at ', 'vanishes at ', 'changes value at '};
    parts = {};
    last = 0;
    for t = find(kind)
      at = layerNames{C.pairs(2, t)};
      if kind(t) == 3 && last == 3
        parts{end} = [parts{end} ', ' at];
      else
        parts{end + 1} = [words{kind(t)} at]; %#ok<AGROW>
      end
      last = kind(t);
    end
    t = strjoin(parts, '; ');
    return;
  end
  here = value(present);
  differ = C.values && any(here ~= here(1));
  if all(present)
    t = 'values differ';
  else
    t = ['only in ' strjoin(layerNames(present), ', ')];
    if differ
      t = [t '; values differ'];
    end
  end
end

function v = field_or(s, name, default)
  if isfield(s, name)
    v = s.(name);
  else
    v = default;
  end
end

