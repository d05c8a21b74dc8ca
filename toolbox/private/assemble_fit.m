function [fit, notConverged, stalled] = assemble_fit(fn, problem, blocks, jobs, output, l1)
% ASSEMBLE_FIT  One fit from its blocks' solutions and its single variables.
%
%   [FIT, NOTCONVERGED] = ASSEMBLE_FIT(FN, PROBLEM, BLOCKS, JOBS, OUTPUT, l1)
%   sums the blocks' objectives, gaps, log-determinants, traces, edges and
%   iterations, joins their residuals into the residual of the whole stack,
%   and places their solutions into Theta (dense, or with LowMemory a cell of
%   sparse layers). The blocks' solvers report all of it, so nothing is
%   inverted again. NOTCONVERGED lists the blocks that ended uncertified,
%   STALLED is true when one of them stopped before its iteration limit; a
%   block whose iterates grow without bound raises FN:noMinimizer. Every
%   sum is back in the data's units: -log det(Theta) = -log det(Theta*c) +
%   p*log(c) for the solve's unit c.
  [p, K, c, w] = deal(problem.p, problem.K, problem.unit, problem.w);
  pen = problem.penalty;
  % Single variables: no off-diagonal entry, so w*(-log t + s*t) (+ l1*t
  % with 'PenalizeDiagonal') is least at 1/(s + l1/w), in closed form (and
  % the residual and gap are zero).
  sizes = cellfun(@numel, blocks);
  single = [blocks{sizes == 1}];
  d = problem.d(single, :) / c;       % n-by-K variances, in the solve's units
  e = diagonal_penalty(pen, single, l1, w);   % n-by-K l1*c_k(i,i)/w_k
  t = 1 ./ (d + e);
  logdets = sum(log(t), 1);
  traceS = sum(d .* t, 1);
  objective = w * (traceS - logdets + sum(e .* t, 1)).';
  tauS = (sum(1 ./ d, 2) / K) .^ 2 / (sum(w) / K);
  step = bsxfun(@times, tauS, bsxfun(@times, w, (d + e) - 1 ./ t));
  % The residual's parts as norms, not sums of squares: a Theta of entries
  % near 1e-170 (a huge lambda1 on the diagonal) must not underflow to 0/0.
  distances = zeros(1, numel(jobs) + 1);
  extents = zeros(1, numel(jobs) + 1);
  distances(end) = norm(step(:));
  extents(end) = norm(t(:));

  iterations = 0;
  gap = 0;
  notConverged = [];
  stalled = false;
  edges = zeros(1, K);
  for j = 1:numel(jobs)
    out = output{j};
    if strcmp(out.info.status, 'diverged')
      % BLOCK_RESULT leaves the status only where S is singular and some
      % entries go without lambda1.
      if l1 == 0
        why = 'with lambda1 = 0';
        fix = 'Use lambda1 > 0.';
      else
        why = 'with the entries that PenaltyWeights leaves unpenalised (multiplier 0)';
        fix = 'Give those entries a positive multiplier, or pass more samples than variables.';
      end
      error([fn ':noMinimizer'], ['the problem has no minimiser: %s the iterates of block %d ' ...
             '(variables %s) grow without bound, where S_k is singular and no positive definite ' ...
             'stack meets the optimality conditions. %s'], why, jobs{j}.members(1), ...
            index_text(jobs{j}.idx), fix);
    end
    iterations = iterations + out.info.iterations;
    gap = gap + out.info.gap;
    objective = objective + out.info.objective;
    logdets = logdets + out.info.logdet;
    traceS = traceS + out.traceS;
    distances(j) = out.info.residual * out.extent;
    extents(j) = out.extent;
    edges = edges + out.edges;
    if ~out.info.converged
      notConverged = [notConverged, jobs{j}.members]; %#ok<AGROW>
      stalled = stalled || ~strcmp(out.info.status, 'iterationLimit');
    end
  end
  fit = struct();
  fit.Theta = place(problem, jobs, output, single, t / c);
  fit.converged = isempty(notConverged);
  fit.iterations = iterations;
  fit.objective = objective + p * log(c) * sum(w);
  fit.residual = norm(distances) / norm(extents);
  fit.gap = gap;
  fit.logdet = logdets - p * log(c);
  fit.traceS = traceS;
  fit.blocks = [];
  fit.edges = edges;
  fit.lambda1 = [];
  fit.lambda2 = [];
  fit.lambda2Used = [];
  fit.weights = w;
  fit.sampleSizes = problem.nk;
  fit.scale = problem.scale;
  notConverged = sort(notConverged);
end

function e = diagonal_penalty(pen, idx, l1, w)
  % l1*c_k(i,i)/w_k for the variables idx (n-by-K) with 'PenalizeDiagonal',
  % else zeros.
  K = numel(w);
  e = zeros(numel(idx), K);
  if pen.plain || ~pen.penalizeDiagonal || l1 == 0 || isempty(idx)
    return;
  end
  cw = ones(numel(idx), K);
  if ~isempty(pen.weights)
    at = bsxfun(@plus, (idx(:) - 1) * (size(pen.weights, 1) + 1) + 1, ...
                numel(pen.weights(:, :, 1)) * (0:size(pen.weights, 3) - 1));
    cw = bsxfun(@times, cw, pen.weights(at));
  end
  e = bsxfun(@rdivide, l1 * cw, w);
  e(cw == 0) = 0;
end

function Theta = place(problem, jobs, output, single, t)
  % Dense p-by-p-by-K, or with LowMemory a 1-by-K cell of sparse layers
  % built from the blocks' entries, one layer at a time.
  [p, K, c] = deal(problem.p, problem.K, problem.unit);
  if ~problem.lowMemory
    Theta = zeros(p, p, K);
    for j = 1:numel(jobs)
      idx = jobs{j}.idx;
      Theta(idx, idx, :) = output{j}.Z / c;
      output{j}.Z = [];
    end
    at = bsxfun(@plus, (single(:) - 1) * (p + 1) + 1, p * p * (0:K - 1));
    Theta(at) = t;
    return;
  end
  Theta = cell(1, K);
  for k = 1:K
    parts = cell(3, numel(jobs) + 1);
    for j = 1:numel(jobs)
      idx = jobs{j}.idx;
      [r, s, v] = find(output{j}.Z{k});
      output{j}.Z{k} = [];
      parts(:, j) = {idx(r(:)).', idx(s(:)).', v(:) / c};
    end
    parts(:, end) = {single(:), single(:), t(:, k)};
    Theta{k} = sparse(vertcat(parts{1, :}), vertcat(parts{2, :}), vertcat(parts{3, :}), p, p);
  end
end
