function [index, selection] = path_stability(fn, X, problem, lambda1s, lambda2s, opts)
% PATH_STABILITY  The grid point that stability selection (StARS) chooses.
%
%   [INDEX, SELECTION] = PATH_STABILITY(FN, X, PROBLEM, lambda1s, lambda2s, OPTS)
%   draws opts.Subsamples half-samples of every layer of X (floor(n_k/2)
%   rows without replacement, by SELECTION_STREAM from opts.Seed), fits them
%   and measures how unstable the selected sets are (Liu, Roeder and
%   Wasserman's StARS): with theta the share of the subsamples that select
%   an item, the instability is the mean of 2*theta*(1-theta) over all
%   possible items, the edges (i<j, k) or the changes (i<j between layers k
%   and k+1, a change where the two values differ), monotonised from the
%   large weights down. Three steps, each the smallest weight whose
%   instability stays at most beta = opts.StarsBeta:
%     A. lambda1 along its grid at the largest lambda2 (the layers fused);
%     B. lambda2 along its grid at that lambda1, by the changes;
%     C. lambda1 along its grid again at the chosen lambda2, by the edges.
%   INDEX = [i, j] of the grid; SELECTION records the method, the
%   instabilities and, at the chosen point, the share of the subsamples in
%   which each edge and each change was selected (edgeFrequency{k},
%   changeFrequency{k}: sparse p-by-p, lower triangle).
  [p, K] = deal(problem.p, problem.K);
  B = opts.Subsamples;
  beta = opts.StarsBeta;
  nk = problem.nk;
  state = mod(opts.Seed, 2147483646) + 1;
  rows = cell(B, K);
  for b = 1:B
    for k = 1:K
      [order, state] = selection_stream(nk(k), state);
      rows{b, k} = sort(order(1:floor(nk(k) / 2)));
    end
  end
  subsets = cell(1, B);
  for b = 1:B
    subsets{b} = arrayfun(@(k) X{k}(rows{b, k}, :), 1:K, 'UniformOutput', false);
  end
  pairs = p * (p - 1) / 2;
  n1 = numel(lambda1s);
  n2 = numel(lambda2s);

  % A: lambda1 with the layers fused as far as the grid goes.
  outA = run(lambda1s, repmat(lambda2s(1), 1, n1));
  edgeA = instability(outA, 'edges', K * pairs, n1);
  iA = last_below(edgeA, beta);
  changeB = zeros(1, n2);
  jB = 1;
  outC = outA;
  edgeC = edgeA;
  iC = iA;
  if K > 1 && n2 > 1
    % B: lambda2 by the stability of the changes.
    outB = run(repmat(lambda1s(iA), 1, n2), lambda2s);
    changeB = instability(outB, 'changes', (K - 1) * pairs, n2);
    jB = last_below(changeB, beta);
    if jB > 1
      % C: lambda1 again at that fusion.
      outC = run(lambda1s, repmat(lambda2s(jB), 1, n1));
      edgeC = instability(outC, 'edges', K * pairs, n1);
      iC = last_below(edgeC, beta);
    end
  end
  index = [iC, jB];
  selection = struct();
  selection.method = 'stability';
  selection.description = sprintf(['StARS on %d half-samples of each layer: lambda1 the smallest whose edge ' ...
                                   'instability stays <= %g, lambda2 the smallest whose change ' ...
                                   'instability stays <= %g'], B, beta, beta);
  selection.subsamples = B;
  selection.beta = beta;
  selection.edgeInstabilityFused = edgeA(:);
  selection.changeInstability = changeB;
  selection.edgeInstability = edgeC(:);
  selection.edgeFrequency = frequencies(outC, 'edges', iC, K);
  selection.changeFrequency = frequencies(outC, 'changes', iC, K - 1);

  function outs = run(l1, l2)
    inputs = cell(1, B);
    for r = 1:B
      inputs{r} = struct('X', {subsets{r}}, 'lambda1s', l1, 'lambda2s', l2, 'scale', mean(problem.w), ...
                         'test', {{}});
    end
    outs = selection_runs(fn, inputs, opts);
  end

  function F = frequencies(outs, field, i, layers)
    F = cell(1, layers);
    for k = 1:layers
      idx = [];
      for r = 1:numel(outs)
        idx = [idx; outs{r}.(field){i}{k}(:)]; %#ok<AGROW>
      end
      [u, ~, c] = unique(idx);
      [r, q] = ind2sub([p, p], u);
      F{k} = sparse(r, q, accumarray(c(:), 1) / numel(outs), p, p);
    end
  end
end

function D = instability(outs, field, items, n)
  % Mean of 2*theta*(1-theta) over all ITEMS possible, theta the share of
  % the subsamples selecting each; then the running maximum from the large
  % weights down, as StARS takes it.
  B = numel(outs);
  D = zeros(1, n);
  for i = 1:n
    idx = [];
    for b = 1:B
      lists = outs{b}.(field){i};
      for k = 1:numel(lists)
        idx = [idx; lists{k}(:) + (k - 1) * 2^40]; %#ok<AGROW>
      end
    end
    if isempty(idx)
      continue;
    end
    [~, ~, c] = unique(idx);
    theta = accumarray(c(:), 1) / B;
    D(i) = sum(2 * theta .* (1 - theta)) / items;
  end
  D = cummax(D);
end

function i = last_below(D, beta)
  i = find(D <= beta, 1, 'last');
  if isempty(i)
    i = 1;
  end
end
