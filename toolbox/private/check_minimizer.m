function check_minimizer(fn, problem, lambda1, lambda2)
% CHECK_MINIMIZER  Reject weights for which the problem has no minimiser.
%
%   CHECK_MINIMIZER(FN, PROBLEM, lambda1, lambda2) raises FN:noMinimizer.

  % With S_k positive semidefinite and positive variances, lambda1 > 0
  % always gives a minimiser. lambda1 = 0 needs every S_k non-singular
  % (lambda2 = 0), or at least sum_k w_k*S_k non-singular (lambda2 > 0);
  % other lambda1 = 0 cases are caught as the iterates grow.
  if lambda1 > 0
    return;
  end
  % A fusion whose limit is zero ('group') with lambda2 > 0 weighs every
  % off-diagonal entry on its own, as lambda1 does: a minimiser exists.
  if isfield(problem, 'penalty') && fusion_kind(problem.penalty.fusion).bounding && lambda2 > 0
    return;
  end
  nk = problem.nk;
  [p, K] = deal(problem.p, problem.K);
  if lambda2 == 0
    for k = 1:K
      if singular(block_covariance(problem, 1:p, 1, k))
        if strcmp(problem.form, 'data') && nk(k) - 1 < p
          why = sprintf('layer %d has n_k = %d samples for p = %d variables, so S_%d is singular', ...
                        k, nk(k), p, k);
        else
          why = sprintf('S(:, :, %d) is singular', k);
        end
        error([fn ':noMinimizer'], ['the problem has no minimiser: %s, and with lambda1 = lambda2 = 0 ' ...
               'nothing keeps Theta_%d bounded. Use lambda1 > 0.'], why, k);
      end
    end
  elseif singular(sum(weighted_stack(problem, 1), 3))
    error([fn ':noMinimizer'], ['the problem has no minimiser: sum_k w_k*S_k is singular, and with ' ...
           'lambda1 = 0 nothing keeps Theta bounded along its null space. Use lambda1 > 0.']);
  end
end

function tf = singular(A)
  e = eig((A + A.') / 2);
  tf = min(e) <= size(A, 1) * eps(max(e));
end

