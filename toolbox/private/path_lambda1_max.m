function m = path_lambda1_max(problem, lambda2)
% PATH_LAMBDA1_MAX  The smallest lambda1 at which screening leaves no edge.
%
%   M = PATH_LAMBDA1_MAX(PROBLEM, lambda2) is, for the default chain, the
%   largest (|run sum| - lambda2*ends)/length of w_k*S_k(i,j) over all pairs
%   and runs of layers (FUSED_PRECISION_PATH's help), nudged up until
%   screening's own rounding agrees; from data, DATASCREEN's 'lambda1max'
%   tile by tile. For another penalty, the lambda2 = 0 bound, which leaves
%   no removable edge at any lambda2.
  [p, K] = deal(problem.p, problem.K);
  if ~problem.penalty.plain
    m = largest_lambda1_penalty(problem);
    return;
  end
  if ~isfinite(lambda2)
    lambda2 = 0;
  end
  if isempty(problem.S)
    % From the data, tile by tile, with screening's own test.
    m = datascreen(problem.X, problem.w, 'lambda1max', lambda2, false, blas_threads());
    return;
  end
  wS = weighted_stack(problem, 1);
  Y = reshape(wS, p * p, K);
  Y = Y(tril(true(p), -1), :);
  m = 0;
  for s = 1:K
    run = zeros(size(Y, 1), 1);
    for e = s:K
      run = run + Y(:, e);
      ends = (s > 1) + (e < K);
      m = max(m, (max(abs(run)) - lambda2 * ends) / (e - s + 1));
    end
  end
  if p < 2
    return;
  end
  % Rounding in screening can need more than an ulp or two, far more when
  % lambda2 dwarfs the entries (1e20): the nudge doubles each time, so the
  % loop ends within about 1100 rounds even from eps(0) to realmax.
  nudge = eps(m) * 4;
  for attempt = 1:1200
    if ~any(any(screening(wS, m, lambda2)))
      return;
    end
    m = m + nudge;
    nudge = nudge * 2;
  end
  error('fused_precision_path:noLambda1Max', ['no lambda1 leaves the screening without an edge at ' ...
        'lambda2 = %g; pass a lambda1 grid of your own.'], lambda2);
end

function m = largest_lambda1_penalty(problem)
  % The lambda2 = 0 bound of the help, nudged up until PENALTYSCREEN at
  % lambda2 = 0 (which any lambda2 > 0 only makes easier) leaves no edge
  % that a finite lambda1 can remove.
  [p, K] = deal(problem.p, problem.K);
  Y = weighted_stack(problem, 1);
  C = problem.penalty.weights;
  if isempty(C)
    C = ones(p, p);
  end
  C = bsxfun(@times, C, ones(1, 1, K));
  off = repmat(~eye(p), [1, 1, K]);
  removable = C > 0 & isfinite(C) & off;
  R = abs(Y(removable)) ./ C(removable);
  m = max([0; R(:)]);
  keep = any(~removable & off, 3);
  if p < 2
    return;
  end
  pen = rmfield(problem.penalty, 'plain');
  for attempt = 1:1200
    if ~any(any(penaltyscreen(Y, m, 0, pen) & ~keep))
      return;
    end
    m = m * (1 + 2^-40) * (1 + (attempt > 40)) + realmin;
  end
  error('fused_precision_path:noLambda1Max', ['no lambda1 leaves the screening without an edge; ' ...
        'pass a lambda1 grid of your own.']);
end
